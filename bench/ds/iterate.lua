local N = N
local m = {}
local i = 0
while i < N do
  m[i + 0.5] = i
  i = i + 1
end
local s = 0
for k, v in pairs(m) do
  s = s + v
end
m = nil
return s
