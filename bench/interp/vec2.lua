-- The same program as vec2.qs: a vector class with its methods in a
-- metatable.
local Vec2 = {}
Vec2.__index = Vec2

function Vec2.new(x, y)
  return setmetatable({x = x, y = y}, Vec2)
end

function Vec2:add(v) return Vec2.new(self.x + v.x, self.y + v.y) end
function Vec2:sub(v) return Vec2.new(self.x - v.x, self.y - v.y) end
function Vec2:scale(k) return Vec2.new(self.x * k, self.y * k) end
function Vec2:dot(v) return self.x * v.x + self.y * v.y end
function Vec2:length() return math.sqrt(self.x * self.x + self.y * self.y) end
function Vec2:normalised()
  local l = self:length()
  if l == 0 then
    return Vec2.new(0, 0)
  end
  return Vec2.new(self.x / l, self.y / l)
end

local pos = Vec2.new(0, 0)
local vel = Vec2.new(1, 0.5)
local target = Vec2.new(100, 50)
local travelled = 0
for i = 1, 60000 do
  local to_target = target:sub(pos)
  local desired = to_target:normalised():scale(2)
  local steer = desired:sub(vel):scale(0.1)
  vel = vel:add(steer)
  pos = pos:add(vel)
  travelled = travelled + vel:length()
  if to_target:dot(to_target) < 4 then
    target = Vec2.new(target.y, 100 - target.x)
  end
end
return math.floor(travelled * 1000) + math.floor(pos.x) * 7 + math.floor(pos.y)
