-- Branches: 1,000 × 1,000 nested loops, an if/else on every inner pass.
local function run()
  local count = 0
  for i = 0, 999 do
    for j = 0, 999 do
      if (i + j) & 1 ~= 0 then count = count + 1 else count = count + 2 end
    end
  end
  return count
end
print(run())
