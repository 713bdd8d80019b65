-- The physics benchmark peer: a small window without vsync (run under
-- xvfb-run), so that each frame pumps a real window's events; no audio.
function love.conf(t)
    t.identity = "physics_bench"
    t.window.title = "physics bench"
    t.window.width = 64
    t.window.height = 64
    t.window.vsync = 0
    t.modules.audio = false
    t.modules.sound = false
    t.modules.joystick = false
    t.modules.touch = false
    t.modules.video = false
end
