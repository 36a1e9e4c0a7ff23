-- While loop: 1,000,000 passes of two assignments, each a three-operand expression.
local function run()
  local i = 0
  local sum = 0
  while i < 1000000 do
    sum = sum + i * 2
    i = i + 1
  end
  return sum
end
print(run())
