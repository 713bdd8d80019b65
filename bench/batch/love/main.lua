-- The sprite benchmark peer: textured 32 x 32 sprites of one image drawn
-- into a 640 x 480 canvas, the same sprites at the same places as the
-- runner's side draws (bench/bench_batch.cpp), blended as our batch blends
-- an opaque sprite: not at all (the source replaces the target).
--
-- Commands on standard input, one a line, each answered by "done":
--   make <sprites>            the sprite count of the frames after it
--   warm <frames>             that many frames, untimed
--   run <frames>              "t<sprites> <seconds>" and "c<sprites> <seconds>"
--                             (wall and main-thread CPU time) for that many
--                             frames, each ended by reading a pixel back (the
--                             GPU has finished)
--   picture                   "r n <checksum>" of the canvas
--   check                     "r n -1" (the sprites do not move)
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
local count = 0

local function frame()
    love.graphics.setCanvas(canvas)
    love.graphics.clear(0, 0, 0, 1)
    love.graphics.setBlendMode("replace", "premultiplied")
    for i = 0, count - 1 do
        love.graphics.draw(image, (i * 37) % 608, (i * 53) % 448)
    end
    love.graphics.setBlendMode("alpha")
    love.graphics.setCanvas()
    canvas:newImageData(1, 1, 0, 0, 1, 1)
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

function love.run()
    canvas = love.graphics.newCanvas(640, 480)
    local texels = love.image.newImageData(32, 32)
    texels:mapPixel(function(x, y)
        return x * 8 / 255, y * 8 / 255, 128 / 255, 1
    end)
    image = love.graphics.newImage(texels)
    return function()
        local line = io.read("*l")
        if line == nil then return 0 end
        local command, a = line:match("^(%a+)%s*(%d*)")
        local n = tonumber(a) or 0
        if command == "make" then
            count = n
        elseif command == "warm" then
            for _ = 1, n do frame() end
        elseif command == "run" then
            local start, startCpu = love.timer.getTime(), threadCpu()
            for _ = 1, n do frame() end
            local cpu, wall = threadCpu() - startCpu, love.timer.getTime() - start
            io.write(string.format("t%d %.9f\nc%d %.9f\n", count, wall, count, cpu))
        elseif command == "picture" then
            io.write(string.format("r n %.0f\n", checksum()))
        elseif command == "check" then
            io.write("r n -1\n")
        end
        io.write("done\n")
        io.flush()
    end
end
