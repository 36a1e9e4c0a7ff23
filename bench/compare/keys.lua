-- String keys: 20,000 elements written under "k0" to "k19999", then each read
-- back by its key and summed.
local function run()
  local table = {}
  for i = 0, 19999 do
    table["k" .. i] = i
  end
  local sum = 0
  for i = 0, 19999 do
    sum = sum + table["k" .. i]
  end
  return sum
end
print(run())
