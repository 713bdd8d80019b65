-- The text benchmark peer: strings of 40 characters printed with
-- love.graphics.print in DejaVu Sans at 16 pixels into a 640 x 480 canvas,
-- the same strings at the same places as the runner's side draws
-- (bench/bench_text.cpp); every frame has fresh strings, so the layout runs.
--
-- Commands on standard input, one a line, each answered by "done":
--   make <strings>   the string count of the frames after it
--   warm <frames>    that many frames, untimed
--   run <frames>     "t<strings> <seconds>" and "c<strings> <seconds>" (wall
--                    and main-thread CPU time) for that many frames, each
--                    ended by reading a pixel back (the GPU has finished)
--   check            "r n <glyphs>": the visible characters of the last frame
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

local LENGTH = 40
local canvas, font
local count, frameNumber, glyphs = 0, 0, 0
local bytes = {}

-- String i of frame f: letters, every sixth character a space.
local function text(i, f)
    for k = 0, LENGTH - 1 do
        if k % 6 == 5 then
            bytes[k + 1] = 32
        else
            bytes[k + 1] = 97 + (i * 7 + f * 11 + k * 5) % 26
            glyphs = glyphs + 1
        end
    end
    return string.char(unpack(bytes, 1, LENGTH))
end

local function frame()
    frameNumber = frameNumber + 1
    glyphs = 0
    love.graphics.setCanvas(canvas)
    love.graphics.clear(0, 0, 0, 1)
    love.graphics.setFont(font)
    for i = 0, count - 1 do
        love.graphics.print(text(i, frameNumber), (i * 37) % 600, (i * 53) % 460)
    end
    love.graphics.setCanvas()
    canvas:newImageData(1, 1, 0, 0, 1, 1)
end

function love.run()
    canvas = love.graphics.newCanvas(640, 480)
    -- The face is read outside LOVE's file sandbox.
    local file = assert(io.open("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "rb"))
    local face = love.filesystem.newFileData(file:read("*a"), "DejaVuSans.ttf")
    file:close()
    font = love.graphics.newFont(face, 16)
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
        elseif command == "check" then
            io.write(string.format("r n %d\n", glyphs))
        end
        io.write("done\n")
        io.flush()
    end
end
