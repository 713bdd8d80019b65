-- The same program as wordfreq.qs: a table of counts and an array of the
-- distinct words.
local function split(line, separator)
  local words = {}
  for word in string.gmatch(line, "[^" .. separator .. "]+") do
    words[#words + 1] = word
  end
  return words
end

local lines = {"The quick brown fox jumps over the lazy dog", "A wizard's job is to vex chumps quickly in fog",
               "Pack my box with five dozen liquor jugs", "How vexingly quick daft zebras jump",
               "the five boxing wizards jump quickly", "Sphinx of black quartz judge my vow"}
local counts = {}
local order = {}
local words_seen = 0
for round = 0, 7999 do
  local line = lines[round % 6 + 1] .. " " .. lines[(round * 5 + 1) % 6 + 1]
  local words = split(line, " ")
  for w = 1, #words do
    local word = string.lower(words[w]) .. tostring(round % 37)
    if counts[word] ~= nil then
      counts[word] = counts[word] + 1
    else
      counts[word] = 1
      order[#order + 1] = word
    end
    words_seen = words_seen + 1
  end
end
local checksum = 0
for i = 1, #order do
  local word = order[i]
  checksum = (checksum * 7 + counts[word] * #word) % 1000000007
end
return checksum * 1000 + #order + words_seen
