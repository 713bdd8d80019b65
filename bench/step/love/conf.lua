-- The step benchmark peer: no window, no graphics, no audio; only the Lua
-- objects and the timer.
function love.conf(t)
    t.identity = "step_bench"
    t.window = false
    t.modules.audio = false
    t.modules.sound = false
    t.modules.graphics = false
    t.modules.window = false
    t.modules.joystick = false
    t.modules.physics = false
    t.modules.touch = false
    t.modules.video = false
    t.modules.image = false
    t.modules.font = false
    t.modules.mouse = false
    t.modules.keyboard = false
end
