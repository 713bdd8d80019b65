-- The same program as inventory.qs: tables of counts and an array as the
-- day's list.
local names = {"sword", "shield", "potion", "arrow", "bomb", "key", "map", "ring", "boots", "herb"}
local stock = {}
local bag = {}
for i = 0, 9 do
  stock[names[i + 1]] = 50 + i * 5
  bag[names[i + 1]] = 0
end
local log = {}
local gold = 5000000
local seed = 3
local failed = 0
for day = 0, 1499 do
  log = {}
  for t = 1, 200 do
    seed = seed * 16807 % 2147483647
    local item = names[seed % 10 + 1]
    local amount = 1 + math.floor(seed / 256) % 5
    local buying = math.floor(seed / 16) % 3 ~= 0
    log[#log + 1] = item
    log[#log + 1] = buying and amount or -amount
  end
  local n = #log
  for k = 1, n, 2 do
    local item = log[k]
    local amount = log[k + 1]
    local have = stock[item]
    local held = bag[item]
    if amount > 0 and have >= amount then
      stock[item] = have - amount
      bag[item] = held + amount
      gold = gold - amount * 3
    elseif amount < 0 and held >= -amount then
      stock[item] = have - amount
      bag[item] = held + amount
      gold = gold - amount * 2
    else
      failed = failed + 1
    end
  end
  for i = 1, 10 do
    local name = names[i]
    stock[name] = stock[name] + 2
  end
end
local checksum = gold * 1000 + failed
for i = 1, 10 do
  checksum = checksum * 3 + stock[names[i]] + bag[names[i]] * 7
  checksum = checksum % 1000000007
end
return checksum
