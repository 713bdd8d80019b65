-- The same program as textbuf.qs: a line built by concatenation, flushed
-- into an array, the array joined with table.concat.
local words = {"player", "hit", "goblin", "for", "12", "damage", "critical!", "gold", "+5", "xp", "level", "up"}
local finished = {}
local count = 0
local line = ""
local total_length = 0
for i = 0, 319999 do
  local piece = words[(i * 7) % 12 + 1]
  line = line .. piece
  line = line .. " "
  if #line > 72 then
    count = count + 1
    finished[count] = line
    total_length = total_length + #line
    line = ""
  end
  if count == 500 then
    local text = table.concat(finished, "\n", 1, count)
    total_length = total_length + #text % 1000
    count = 0
  end
end
return total_length * 1000 + count + #line
