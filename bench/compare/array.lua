-- Array: 100,000 appends, then a sum over every element in order.
local function run()
  local a = {}
  for i = 0, 99999 do
    a[#a + 1] = i
  end
  local sum = 0
  for _, value in ipairs(a) do
    sum = sum + value
  end
  return sum
end
print(run())
