-- Counting loop: 1,000,000 passes of sum = sum + i.
local function run()
  local sum = 0
  for i = 0, 999999 do
    sum = sum + i
  end
  return sum
end
print(run())
