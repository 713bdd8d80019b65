-- The same steps as strbuild.qxa.
local t = ""
local n = 0
local i = 0
while i < 20000 do
  t = t .. "ab"
  n = n + #t
  i = i + 1
end
return n
