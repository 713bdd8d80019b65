local t = ""
local i = 0
while i < 20000 do
  t = t .. "ab"
  i = i + 1
end
return #t
