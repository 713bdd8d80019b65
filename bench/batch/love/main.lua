-- The sprite benchmark peer: textured 32 x 32 sprites of one image drawn
-- into a 640 x 480 canvas, the same sprites at the same places as the
-- runner's side draws (bench/bench_batch.cpp).
--
-- Commands on standard input, one a line, each answered by "done":
--   warm <sprites>            one frame, untimed
--   run <sprites> <frames>    "t<sprites> <seconds>" for that many frames, each ended
--                             by reading a pixel back (the GPU has finished)
--   check                     "r n <checksum>" of the canvas
-- Times come from love.timer.getTime, the SDL performance counter the
-- runner's side reads too.
local canvas, image

local function frame(sprites)
    love.graphics.setCanvas(canvas)
    love.graphics.clear(0, 0, 0, 1)
    for i = 0, sprites - 1 do
        love.graphics.draw(image, (i * 37) % 608, (i * 53) % 448)
    end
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
        local command, a, b = line:match("^(%a+)%s*(%d*)%s*(%d*)")
        local sprites, frames = tonumber(a) or 0, tonumber(b) or 1
        if command == "warm" then
            frame(sprites)
        elseif command == "run" then
            local start = love.timer.getTime()
            for _ = 1, frames do frame(sprites) end
            io.write(string.format("t%d %.9f\n", sprites, love.timer.getTime() - start))
        elseif command == "check" then
            io.write(string.format("r n %.0f\n", checksum()))
        end
        io.write("done\n")
        io.flush()
    end
end
