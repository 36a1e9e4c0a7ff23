-- Calls: 300,000 calls of a function of three parameters.
local function add(a, b, c)
  return a + b * c
end
local function run()
  local total = 0
  for i = 0, 299999 do
    total = add(total, i, 2)
  end
  return total
end
print(run())
