-- The same program as enemies.qs: enemies as tables, the state as a
-- string.
local function update_enemy(e, px, py)
  local dx = px - e.x
  local dy = py - e.y
  local dist2 = dx * dx + dy * dy
  e.timer = e.timer - 1
  if e.state == "idle" then
    e.x = e.x + e.dir * 0.5
    if e.timer <= 0 then
      e.dir = -e.dir
      e.timer = 40
    end
    if dist2 < 22500 then
      e.state = "chase"
    end
  elseif e.state == "chase" then
    local d = math.sqrt(dist2)
    if d > 0 then
      e.x = e.x + dx / d * e.speed
      e.y = e.y + dy / d * e.speed
    end
    if dist2 < 400 then
      e.state = "attack"
      e.timer = 20
    elseif dist2 > 40000 then
      e.state = "idle"
      e.timer = 30
    end
  elseif e.state == "attack" then
    if e.timer <= 0 then
      e.hp = e.hp - 7
      e.hits = e.hits + 1
      e.state = e.hp < 30 and "flee" or "chase"
      e.timer = 60
    end
  elseif e.state == "flee" then
    e.x = e.x - dx * 0.02
    e.y = e.y - dy * 0.02
    if e.timer <= 0 then
      e.hp = e.hp + 40
      e.state = "idle"
      e.timer = 30
    end
  end
end

local enemies = {}
for i = 0, 199 do
  enemies[i + 1] = {x = (i * 53) % 640, y = (i * 97) % 480, dir = i % 2 == 0 and 1 or -1, timer = i % 40,
                    state = "idle", hp = 100, hits = 0, speed = 1 + (i % 3) * 0.5}
end
local px = 320
local py = 240
for frame = 0, 1799 do
  px = 320 + (frame % 200) - 100
  py = 240 + ((frame * 3) % 160) - 80
  for i = 1, 200 do
    update_enemy(enemies[i], px, py)
  end
end
local checksum = 0
for i = 1, 200 do
  local e = enemies[i]
  checksum = (checksum * 31 + e.hits * 1000 + e.hp + #e.state + math.floor(e.x) + math.floor(e.y)) % 1000000007
end
return checksum
