-- The same steps as structlit.qxa.
local s = 0
local i = 0
while i < 1000000 do
  local o = {x = i, y = i * 2}
  s = s + o.x + o.y
  i = i + 1
end
return s
