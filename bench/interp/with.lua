-- The same steps as with.qxa: the body of each block runs with the table as self.
local a = {n = 0}
local b = {n = 0}
local function body1(self, i) self.n = self.n + i end
local function body2(self, i) self.n = self.n - i + 1 end
local i = 0
while i < 500000 do
  body1(a, i)
  body2(b, i)
  i = i + 1
end
return a.n + b.n
