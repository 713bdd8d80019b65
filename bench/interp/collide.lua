-- The same program as collide.qs.
local function overlaps(a, b)
  return math.abs(a.x - b.x) < a.hw + b.hw and math.abs(a.y - b.y) < a.hh + b.hh
end

local bullets = {}
local enemies = {}
for i = 0, 59 do
  bullets[i + 1] = {x = i * 10.5, y = 470 - (i % 7) * 13.25, vx = 0.25 * (i % 5 - 2), vy = -3.5, hw = 2, hh = 4}
end
for i = 0, 39 do
  enemies[i + 1] = {x = 16 + i * 15.75, y = 40 + (i % 4) * 22.5, hw = 8, hh = 8, hits = 0}
end
local hits = 0
for frame = 1, 200 do
  for b = 1, 60 do
    local bullet = bullets[b]
    bullet.x = bullet.x + bullet.vx
    bullet.y = bullet.y + bullet.vy
    if bullet.y < 0 then
      bullet.y = bullet.y + 480
    end
    for e = 1, 40 do
      local enemy = enemies[e]
      if overlaps(bullet, enemy) then
        enemy.hits = enemy.hits + 1
        enemy.y = enemy.y - 1.5
        bullet.y = 479.5
        hits = hits + 1
      end
    end
  end
end
local checksum = hits
for e = 1, 40 do
  checksum = checksum * 3 + enemies[e].hits
  checksum = checksum % 1000000007
end
return checksum
