-- The physics benchmark peer: boxes of 1.6 x 1.6 metres (density 1, friction
-- 0.2) in rows of 20, 0.1 metres apart, just above a static ground, falling under gravity
-- 10 and stepped at 1/60 s with 10 velocity and 10 position iterations, the
-- same scene as the runner's side (bench/bench_physics.cpp) in metres. Each
-- frame: the event pump and poll, the timer step, the world's step (with a
-- post-solve callback per solved contact, as the runner records each), and
-- every body's position and angle copied out to its Lua object, as the
-- runner writes bodies back to instances.
--
-- Commands on standard input, one a line, each answered by "done":
--   make <boxes>              a new world of that many boxes
--   warm <frames>             that many frames, untimed
--   run <frames>              "t<boxes> <seconds>" for that many frames
--   check                     "r n <sum>" of the boxes' y in metres
-- Times come from love.timer.getTime, the SDL performance counter the
-- runner's side reads too.
local world, bodies, objects, count = nil, {}, {}, 0
local contacts = 0

local HALF, GAP, ROWS = 0.8, 1.7, 20

local function postSolve()
    contacts = contacts + 1
end

local function make(n)
    if world then world:destroy() end
    love.physics.setMeter(1)
    world = love.physics.newWorld(0, 10, true)
    world:setCallbacks(nil, nil, nil, postSolve)
    local columns = math.floor(n / ROWS)
    local ground = love.physics.newBody(world, columns + 1, 0, "static")
    love.physics.newFixture(ground, love.physics.newRectangleShape(2 * (columns + 1), 1))
    bodies, objects, count = {}, {}, n
    for i = 0, n - 1 do
        local column, row = i % columns, math.floor(i / columns)
        local body = love.physics.newBody(world, 2 + column * 2, -1.4 - row * GAP, "dynamic")
        local fixture = love.physics.newFixture(body, love.physics.newRectangleShape(2 * HALF, 2 * HALF), 1)
        fixture:setFriction(0.2)
        bodies[i + 1] = body
        objects[i + 1] = {x = 0, y = 0, angle = 0}
    end
end

local function frame()
    love.event.pump()
    for _ in love.event.poll() do end
    love.timer.step()
    world:update(1 / 60, 10, 10)
    for i = 1, count do
        local o, body = objects[i], bodies[i]
        o.x, o.y = body:getPosition()
        o.angle = body:getAngle()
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
            for i = 1, count do sum = sum + objects[i].y end
            io.write(string.format("r n %.6f\n", sum))
        end
        io.write("done\n")
        io.flush()
    end
end
