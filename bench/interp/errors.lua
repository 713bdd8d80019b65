-- The same program as errors.qs: error() with tables, caught by pcall; the
-- runtime errors index nil.
local function parse_field(value, index)
  if value < 0 then
    error({code = 1, field = index, message = "negative"})
  end
  if value % 97 == 0 then
    error({code = 2, field = index, message = "reserved"})
  end
  return value * 2
end

local function parse_record(record, salt)
  local sum = 0
  for i = 1, 4 do
    sum = sum + parse_field(record[i] - salt, i - 1)
  end
  if sum % 13 == 0 then
    local missing = nil
    sum = sum + missing.count
  end
  return sum
end

local function load(record, salt, report)
  local ok, result = pcall(parse_record, record, salt)
  if ok then
    return result
  end
  if type(result) == "table" and result.code ~= nil then
    report.thrown = report.thrown + result.code
    report.fields = report.fields + result.field
  else
    report.runtime = report.runtime + 1
  end
  return -1
end

local records = {}
for i = 0, 63 do
  records[i + 1] = {(i * 31) % 200 + 3, (i * 17) % 150 + 5, (i * 11) % 190 + 7, (i * 7) % 170 + 2}
end
local report = {thrown = 0, fields = 0, runtime = 0}
local good = 0
for round = 0, 1999 do
  for r = 1, 64 do
    local v = load(records[r], round % 9, report)
    if v >= 0 then
      good = good + v
    end
  end
end
return good * 1000 + report.thrown * 100 + report.fields * 10 + report.runtime
