-- The step benchmark peer: objects with a step method, updated once a frame
-- the way the runner's step updates its instances: the step method counts
-- the object's steps, then the object moves by its speed. Each frame is
-- LOVE's own frame without drawing: the event pump and poll, the timer
-- step, then the update; with no objects it is LOVE's empty frame.
--
-- Commands on standard input, one a line, each answered by "done":
--   make <objects>            a new set of objects, x = i % 640, hspeed = 1
--   warm <frames>             that many frames, untimed
--   run <frames>              "t<objects> <seconds>" for that many frames
--   check                     "r n <sum>" of x over the objects
-- Times come from love.timer.getTime, the SDL performance counter the
-- runner's side reads too.
local objects, count = {}, 0

local Object = {}
Object.__index = Object

function Object:step()
    self.steps = self.steps + 1
end

local function make(n)
    objects, count = {}, n
    for i = 1, n do
        objects[i] = setmetatable({x = (i - 1) % 640, y = 0, hspeed = 1, vspeed = 0, steps = 0}, Object)
    end
end

local function frame()
    love.event.pump()
    for _ in love.event.poll() do end
    love.timer.step()
    for i = 1, count do objects[i]:step() end
    for i = 1, count do
        local o = objects[i]
        o.x = o.x + o.hspeed
        o.y = o.y + o.vspeed
    end
end

function love.run()
    return function()
        local line = io.read("*l")
        if line == nil then return 0 end
        local command, a = line:match("^(%a+)%s*(%d*)")
        local n = tonumber(a) or 0
        if command == "make" then
            make(n)
        elseif command == "warm" then
            for _ = 1, n do frame() end
        elseif command == "run" then
            local start = love.timer.getTime()
            for _ = 1, n do frame() end
            io.write(string.format("t%d %.9f\n", count, love.timer.getTime() - start))
        elseif command == "check" then
            local sum = 0
            for i = 1, count do sum = sum + objects[i].x end
            io.write(string.format("r n %.0f\n", sum))
        end
        io.write("done\n")
        io.flush()
    end
end
