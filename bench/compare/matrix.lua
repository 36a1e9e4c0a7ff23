-- Matrix product: two 60 × 60 lists of lists filled by number index, then
-- multiplied (1 + the number, Lua's lists counting from 1).
local function run()
  local n = 60
  local a, b, c = {}, {}, {}
  for i = 0, n - 1 do
    a[i + 1], b[i + 1], c[i + 1] = {}, {}, {}
    for j = 0, n - 1 do
      a[i + 1][j + 1] = i + j
      b[i + 1][j + 1] = i - j
    end
  end
  for i = 0, n - 1 do
    for j = 0, n - 1 do
      local s = 0
      for k = 0, n - 1 do
        s = s + a[i + 1][k + 1] * b[k + 1][j + 1]
      end
      c[i + 1][j + 1] = s
    end
  end
  return c[11][21]
end
print(run())
