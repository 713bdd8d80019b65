// A particle system as a game updates it each frame: an array of particle
// structs moved by their velocity, pulled by gravity, slowed by drag, and
// sent back to the emitter when they leave the screen or their life ends.
function next_random(rng) {
    rng.seed = rng.seed * 16807 % 2147483647;
    return rng.seed;
}

function spawn(p, rng) {
    p.x = 320;
    p.y = 240;
    p.vx = (next_random(rng) % 2000) / 100 - 10;
    p.vy = (next_random(rng) % 2000) / 100 - 15;
    p.life = 30 + next_random(rng) % 90;
}

function main() {
    var rng = {seed: 12345};
    var count = 2000;
    var parts = array_create(count, undefined);
    for (var i = 0; i < count; i++) {
        var p = {x: 0, y: 0, vx: 0, vy: 0, life: 0};
        spawn(p, rng);
        parts[i] = p;
    }
    var respawned = 0;
    for (var frame = 0; frame < 300; frame++) {
        for (var i = 0; i < count; i++) {
            var p = parts[i];
            p.vy += 0.35;
            p.vx *= 0.99;
            p.vy *= 0.99;
            p.x += p.vx;
            p.y += p.vy;
            p.life -= 1;
            if (p.life <= 0 || p.y > 480 || p.x < 0 || p.x > 640) {
                spawn(p, rng);
                respawned++;
            }
        }
    }
    var sum = 0;
    for (var i = 0; i < count; i++) {
        sum += parts[i].x + parts[i].y;
    }
    return respawned * 10000000 + floor(sum);
}
//> 115601111897
