-- The particle peer: one ParticleSystem of a 16 x 16 disc image, updated by
-- one 60 Hz step and drawn into a 640 x 480 canvas every frame, as the
-- runner's side (bench/bench_particles.cpp) does with its particle system:
-- particles born anywhere in the canvas, moving 0.5 to 1 pixel a step in
-- any direction, their colour going red, green, blue and their alpha 1,
-- 0.5, 0 over a life of 100 steps. The buffer holds exactly the count asked
-- for and the emission rate is a tenth above what keeps it full, so once
-- warm the system holds that many live particles every frame, as ours.
--
-- Commands on standard input, one a line, each answered by "done":
--   make <particles>   a new system of that many particles
--   warm <frames>      that many frames, untimed
--   run <frames>       "t<particles> <seconds>" and "c<particles> <seconds>"
--                      (wall and main-thread CPU time) for that many frames,
--                      each ended by reading a pixel back (the GPU has
--                      finished)
--   check              "r n <count>": the live particles
local ffi = require("ffi")
ffi.cdef [[
typedef struct { long tv_sec; long tv_nsec; } bench_timespec;
int clock_gettime(int clock, bench_timespec* now);
]]
local CLOCK_THREAD_CPUTIME_ID = 3
local now = ffi.new("bench_timespec")
local function threadCpu()
    ffi.C.clock_gettime(CLOCK_THREAD_CPUTIME_ID, now)
    return tonumber(now.tv_sec) + tonumber(now.tv_nsec) * 1e-9
end

local LIFE = 100 -- steps
local canvas, image, system
local count = 0

local function make(n)
    count = n
    if system ~= nil then system:release() end
    system = love.graphics.newParticleSystem(image, n)
    system:setPosition(320, 240)
    system:setEmissionArea("uniform", 320, 240)
    system:setParticleLifetime(LIFE / 60, LIFE / 60)
    system:setEmissionRate(n / LIFE * 60 * 1.1)
    system:setSpeed(30, 60)
    system:setSpread(2 * math.pi)
    system:setColors(1, 0, 0, 1, 0, 1, 0, 0.5, 0, 0, 1, 0)
    system:start()
end

local function frame()
    system:update(1 / 60)
    love.graphics.setCanvas(canvas)
    love.graphics.clear(0, 0, 0, 1)
    love.graphics.draw(system)
    love.graphics.setCanvas()
    canvas:newImageData(1, 1, 0, 0, 1, 1)
end

function love.run()
    canvas = love.graphics.newCanvas(640, 480)
    -- A white disc of radius 8 with a one-pixel soft edge.
    local texels = love.image.newImageData(16, 16)
    texels:mapPixel(function(x, y)
        local d = math.sqrt((x + 0.5 - 8) ^ 2 + (y + 0.5 - 8) ^ 2)
        return 1, 1, 1, math.max(0, math.min(1, 8 - d))
    end)
    image = love.graphics.newImage(texels)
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
            local start, startCpu = love.timer.getTime(), threadCpu()
            for _ = 1, n do frame() end
            local cpu, wall = threadCpu() - startCpu, love.timer.getTime() - start
            io.write(string.format("t%d %.9f\nc%d %.9f\n", count, wall, count, cpu))
        elseif command == "check" then
            io.write(string.format("r n %d\n", system:getCount()))
        end
        io.write("done\n")
        io.flush()
    end
end
