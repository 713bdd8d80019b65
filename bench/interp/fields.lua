local o = {x = 0, y = 0}
local i = 0
while i < 1000000 do
  o.x = o.x + 1
  o.y = o.x + o.y
  i = i + 1
end
return o.y
