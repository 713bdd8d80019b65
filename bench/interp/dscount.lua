-- The same steps as dscount.qxa, with tables for the list and the map.
local m = {}
local l = {}
local size = 0
local i = 0
while i < 100 do
  l[i] = "w" .. i
  i = i + 1
end
i = 0
while i < 200000 do
  local w = l[i % 100]
  local c = m[w]
  if c == nil then
    m[w] = 1
    size = size + 1
  else
    m[w] = c + 1
  end
  i = i + 1
end
return size * 1000000 + m["w7"] + m["w99"]
