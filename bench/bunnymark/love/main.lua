-- The bunnymark peer: bunnies of one 32 x 32 image that move by their speed
-- and bounce off the edges of a 640 x 480 canvas, drawn there every frame;
-- the same motion as the runner's side (bench/bench_bunnymark.cpp), from
-- the same generator, blended as our batch blends an opaque sprite: not at
-- all (the source replaces the target), and sampled as its texture is:
-- nearest.
--
-- Commands on standard input, one a line, each answered by "done":
--   make <bunnies>            a new set of bunnies
--   warm <frames>             that many frames, untimed
--   run <frames>              "t<bunnies> <seconds>" and "c<bunnies> <seconds>"
--                             (wall and main-thread CPU time) for that many
--                             frames, each ended by reading a pixel back (the
--                             GPU has finished)
--   check                     "r n <sum>" of x + y over the bunnies
--   picture                   "r n <checksum>" of the canvas
-- Wall times come from love.timer.getTime, the SDL performance counter the
-- runner's side reads too.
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

local canvas, image
local xs, ys, hs, vs, count = {}, {}, {}, {}, 0

-- The right and bottom edges a bunny's top-left corner stays within.
local RIGHT, BOTTOM = 640 - 32, 480 - 32

-- The minimal standard generator: seed 1, state = state * 16807 mod
-- (2^31 - 1). Every product stays below 2^53, so doubles hold it exactly.
local state = 1
local function draw()
    state = (state * 16807) % 2147483647
    return state
end

-- A speed of -4 .. -1 or 1 .. 4.
local function speed()
    local v = draw() % 8
    if v < 4 then return v - 4 end
    return v - 3
end

local function make(n)
    state = 1
    xs, ys, hs, vs, count = {}, {}, {}, {}, n
    for i = 1, n do
        xs[i] = draw() % (RIGHT + 1)
        ys[i] = draw() % (BOTTOM + 1)
        hs[i] = speed()
        vs[i] = speed()
    end
end

-- A bunny whose next move would leave the area turns back first, then it
-- moves by its speed.
local function update()
    for i = 1, count do
        local x, y, h, v = xs[i], ys[i], hs[i], vs[i]
        if x + h < 0 or x + h > RIGHT then
            h = -h
            hs[i] = h
        end
        if y + v < 0 or y + v > BOTTOM then
            v = -v
            vs[i] = v
        end
        xs[i] = x + h
        ys[i] = y + v
    end
end

-- Sum over the pixels, rows top first, of (r + 3 g + 7 b) x (index mod 1021 + 1).
local function checksum()
    local data = canvas:newImageData()
    local sum, index = 0, 0
    for y = 0, 479 do
        for x = 0, 639 do
            local r, g, b = data:getPixel(x, y)
            r = math.floor(r * 255 + 0.5)
            g = math.floor(g * 255 + 0.5)
            b = math.floor(b * 255 + 0.5)
            sum = sum + (r + 3 * g + 7 * b) * (index % 1021 + 1)
            index = index + 1
        end
    end
    return sum
end

local function frame()
    update()
    love.graphics.setCanvas(canvas)
    love.graphics.clear(0, 0, 0, 1)
    love.graphics.setBlendMode("replace", "premultiplied")
    for i = 1, count do
        love.graphics.draw(image, xs[i], ys[i])
    end
    love.graphics.setBlendMode("alpha")
    love.graphics.setCanvas()
    canvas:newImageData(1, 1, 0, 0, 1, 1)
end

function love.run()
    canvas = love.graphics.newCanvas(640, 480)
    local texels = love.image.newImageData(32, 32)
    texels:mapPixel(function(x, y)
        return x * 8 / 255, y * 8 / 255, 128 / 255, 1
    end)
    image = love.graphics.newImage(texels)
    -- Sampled as the runner's game samples it: interpolation off.
    image:setFilter("nearest", "nearest")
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
            local sum = 0
            for i = 1, count do sum = sum + xs[i] + ys[i] end
            io.write(string.format("r n %.0f\n", sum))
        elseif command == "picture" then
            io.write(string.format("r n %.0f\n", checksum()))
        end
        io.write("done\n")
        io.flush()
    end
end
