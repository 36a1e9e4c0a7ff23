-- String building: 100,000 appends of one character; prints the text.
local function run()
  local text = ''
  for i = 0, 99999 do
    text = text .. 'x'
  end
  return text
end
print(run())
