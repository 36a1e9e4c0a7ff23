-- Concatenation: 200,000 texts built of literals and numbers with "..".
local function run()
  local text
  for i = 0, 199999 do
    text = "item" .. i .. "-" .. (i * 2)
  end
  return text
end
print(run())
