local N = N
local maps = {}
local i = 0
while i < N do
  maps[i + 1] = {}
  i = i + 1
end
local s = 0
i = 0
while i < N do
  if maps[i + 1] ~= nil then s = s + 1 end
  maps[i + 1] = nil
  i = i + 1
end
return s
