// A state machine per enemy, as step events write them: each enemy struct
// holds a state name, a timer and a position; idle enemies wander, spot the
// player within a radius and chase, attack when close, and flee when hurt,
// with the state compared as text.
function update_enemy(e, px, py) {
    var dx = px - e.x;
    var dy = py - e.y;
    var dist2 = dx * dx + dy * dy;
    e.timer--;
    if (e.state == "idle") {
        e.x += e.dir * 0.5;
        if (e.timer <= 0) {
            e.dir = -e.dir;
            e.timer = 40;
        }
        if (dist2 < 22500) {
            e.state = "chase";
        }
    } else if (e.state == "chase") {
        var d = sqrt(dist2);
        if (d > 0) {
            e.x += dx / d * e.speed;
            e.y += dy / d * e.speed;
        }
        if (dist2 < 400) {
            e.state = "attack";
            e.timer = 20;
        } else if (dist2 > 40000) {
            e.state = "idle";
            e.timer = 30;
        }
    } else if (e.state == "attack") {
        if (e.timer <= 0) {
            e.hp -= 7;
            e.hits++;
            e.state = e.hp < 30 ? "flee" : "chase";
            e.timer = 60;
        }
    } else if (e.state == "flee") {
        e.x -= dx * 0.02;
        e.y -= dy * 0.02;
        if (e.timer <= 0) {
            e.hp += 40;
            e.state = "idle";
            e.timer = 30;
        }
    }
}

function main() {
    var enemies = [];
    for (var i = 0; i < 200; i++) {
        enemies[i] = {x: (i * 53) % 640, y: (i * 97) % 480, dir: i % 2 == 0 ? 1 : -1, timer: i % 40,
                      state: "idle", hp: 100, hits: 0, speed: 1 + (i % 3) * 0.5};
    }
    var px = 320;
    var py = 240;
    for (var frame = 0; frame < 1800; frame++) {
        px = 320 + (frame % 200) - 100;
        py = 240 + ((frame * 3) % 160) - 80;
        for (var i = 0; i < 200; i++) {
            update_enemy(enemies[i], px, py);
        }
    }
    var checksum = 0;
    for (var i = 0; i < 200; i++) {
        var e = enemies[i];
        checksum = (checksum * 31 + e.hits * 1000 + e.hp + string_length(e.state) + floor(e.x) + floor(e.y)) % 1000000007;
    }
    return checksum;
}
//> 232533079
