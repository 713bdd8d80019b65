-- The same program as tokenize.qs: string.byte and string.sub by position.
local function is_digit(c)
  return c >= 48 and c <= 57
end

local function is_letter(c)
  return (c >= 65 and c <= 90) or (c >= 97 and c <= 122) or c == 95
end

local function tokenize(text, counts)
  local n = #text
  local i = 1
  local number_sum = 0
  local name_hash = 0
  while i <= n do
    local c = string.byte(text, i)
    if c == 32 or c == 10 or c == 9 then
      i = i + 1
    elseif is_digit(c) then
      local value = 0
      while i <= n and is_digit(string.byte(text, i)) do
        value = value * 10 + string.byte(text, i) - 48
        i = i + 1
      end
      number_sum = number_sum + value
      counts.numbers = counts.numbers + 1
    elseif is_letter(c) then
      local start = i
      while i <= n and (is_letter(string.byte(text, i)) or is_digit(string.byte(text, i))) do
        i = i + 1
      end
      local word = string.sub(text, start, i - 1)
      name_hash = (name_hash * 31 + #word + string.byte(word, 1)) % 1000003
      counts.names = counts.names + 1
    elseif string.sub(text, i, i) == "\"" then
      i = i + 1
      while i <= n and string.sub(text, i, i) ~= "\"" do
        i = i + 1
      end
      i = i + 1
      counts.strings = counts.strings + 1
    else
      counts.symbols = counts.symbols + 1
      i = i + 1
    end
  end
  return number_sum + name_hash
end

local pieces = {"x = x + 12;", "say(\"hello there\");", "if (hp < 30) flee();", "score += 250 * combo;",
                "wait 45", "move_towards(target_x, target_y, 4);", "label_7:", "give(\"potion\", 3);"}
local text = ""
for i = 0, 719 do
  text = text .. pieces[i % 8 + 1] .. "\n"
end
local counts = {numbers = 0, names = 0, strings = 0, symbols = 0}
local total = 0
for pass = 1, 10 do
  total = total + tokenize(text, counts)
end
return total * 100000 + counts.numbers * 1000 + counts.names + counts.strings * 10 + counts.symbols
