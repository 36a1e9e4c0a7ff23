-- Bubble sort of 600 numbers in a list, compared and swapped by index
-- expressions (1 + the number, Lua's lists counting from 1).
local function run()
  local n = 600
  local a = {}
  for i = 0, n - 1 do
    a[i + 1] = (i * 7919) & 1023
  end
  for i = 0, n - 1 do
    for j = 0, n - 2 - i do
      if a[j + 1] > a[j + 2] then
        local t = a[j + 1]
        a[j + 1] = a[j + 2]
        a[j + 2] = t
      end
    end
  end
  return a[1] + a[301] + a[600]
end
print(run())
