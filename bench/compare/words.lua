-- Word counts: 200,000 words taken from a short list by number, counted
-- under text keys, then listed in the order first seen into one text.
local function run()
  local words = {"apple", "pear", "plum", "fig", "kiwi", "lime", "date", "yuzu"}
  local counts, order = {}, {}
  for i = 0, 199999 do
    local w = words[(i & 7) + 1]
    if counts[w] == nil then
      counts[w] = 0
      order[#order + 1] = w
    end
    counts[w] = counts[w] + 1
  end
  local parts = {}
  for _, key in ipairs(order) do
    parts[#parts + 1] = key .. "=" .. counts[key] .. ";"
  end
  return table.concat(parts)
end
print(run())
