-- The same program as particles.qs: particles as tables in an array.
local function next_random(rng)
  rng.seed = rng.seed * 16807 % 2147483647
  return rng.seed
end

local function spawn(p, rng)
  p.x = 320
  p.y = 240
  p.vx = (next_random(rng) % 2000) / 100 - 10
  p.vy = (next_random(rng) % 2000) / 100 - 15
  p.life = 30 + next_random(rng) % 90
end

local rng = {seed = 12345}
local count = 2000
local parts = {}
for i = 1, count do
  local p = {x = 0, y = 0, vx = 0, vy = 0, life = 0}
  spawn(p, rng)
  parts[i] = p
end
local respawned = 0
for frame = 1, 300 do
  for i = 1, count do
    local p = parts[i]
    p.vy = p.vy + 0.35
    p.vx = p.vx * 0.99
    p.vy = p.vy * 0.99
    p.x = p.x + p.vx
    p.y = p.y + p.vy
    p.life = p.life - 1
    if p.life <= 0 or p.y > 480 or p.x < 0 or p.x > 640 then
      spawn(p, rng)
      respawned = respawned + 1
    end
  end
end
local sum = 0
for i = 1, count do
  sum = sum + parts[i].x + parts[i].y
end
return respawned * 10000000 + math.floor(sum)
