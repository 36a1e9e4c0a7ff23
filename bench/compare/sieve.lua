-- Sieve: the primes up to 200,000 in a list of 200,001 flags, read and
-- written by number index (1 + the number, Lua's lists counting from 1).
local function run()
  local n = 200000
  local flags = {}
  for i = 0, n do
    flags[#flags + 1] = 1
  end
  flags[1] = 0
  flags[2] = 0
  local i = 2
  while i * i <= n do
    if flags[i + 1] == 1 then
      for j = i * i, n, i do
        flags[j + 1] = 0
      end
    end
    i = i + 1
  end
  local count = 0
  for i = 0, n do
    if flags[i + 1] == 1 then
      count = count + 1
    end
  end
  return count
end
print(run())
