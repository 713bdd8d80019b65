-- The particle peer: a 640 x 480 window without vsync, no audio.
function love.conf(t)
    t.identity = "particles_bench"
    t.window.title = "particles bench"
    t.window.width = 640
    t.window.height = 480
    t.window.vsync = 0
    t.modules.audio = false
    t.modules.sound = false
    t.modules.joystick = false
    t.modules.physics = false
    t.modules.touch = false
    t.modules.video = false
end
