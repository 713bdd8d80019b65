// Collision checks between moving boxes: bullets and enemies as structs
// with positions and half sizes, every bullet tested against every enemy
// with an overlap test in a helper script, hits pushing enemies back.
function overlaps(a, b) {
    return abs(a.x - b.x) < a.hw + b.hw && abs(a.y - b.y) < a.hh + b.hh;
}

function main() {
    var bullets = [];
    var enemies = [];
    for (var i = 0; i < 60; i++) {
        bullets[i] = {x: i * 10.5, y: 470 - (i % 7) * 13.25, vx: 0.25 * (i % 5 - 2), vy: -3.5, hw: 2, hh: 4};
    }
    for (var i = 0; i < 40; i++) {
        enemies[i] = {x: 16 + i * 15.75, y: 40 + (i % 4) * 22.5, hw: 8, hh: 8, hits: 0};
    }
    var hits = 0;
    for (var frame = 0; frame < 200; frame++) {
        for (var b = 0; b < 60; b++) {
            var bullet = bullets[b];
            bullet.x += bullet.vx;
            bullet.y += bullet.vy;
            if (bullet.y < 0) {
                bullet.y += 480;
            }
            for (var e = 0; e < 40; e++) {
                var enemy = enemies[e];
                if (overlaps(bullet, enemy)) {
                    enemy.hits++;
                    enemy.y -= 1.5;
                    bullet.y = 479.5;
                    hits++;
                }
            }
        }
    }
    var checksum = hits;
    for (var e = 0; e < 40; e++) {
        checksum = checksum * 3 + enemies[e].hits;
        checksum = checksum % 1000000007;
    }
    return checksum;
}
//> 604871416
