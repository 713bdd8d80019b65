-- The same steps as trycatch.qxa: pcall around a function that raises its argument for every tenth call.
local function risky(n)
  if n % 10 == 0 then error(n, 0) end
  return n
end
local s = 0
local i = 0
while i < 500000 do
  local ok, v = pcall(risky, i)
  if ok then s = s + v else s = s + v + 1 end
  i = i + 1
end
return s
