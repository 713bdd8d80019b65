// Five bodies pulling on each other, moved in small steps: float math on
// the fields of structs held in an array. Returns the energy at the end,
// scaled to an integer.
function make_body(x, y, z, vx, vy, vz, mass) {
    return {x: x, y: y, z: z, vx: vx, vy: vy, vz: vz, mass: mass};
}

function advance(bodies, dt) {
    var n = array_length(bodies);
    for (var i = 0; i < n; i++) {
        var a = bodies[i];
        for (var j = i + 1; j < n; j++) {
            var b = bodies[j];
            var dx = a.x - b.x;
            var dy = a.y - b.y;
            var dz = a.z - b.z;
            var dist2 = dx * dx + dy * dy + dz * dz;
            var mag = dt / (dist2 * sqrt(dist2));
            var bm = b.mass * mag;
            a.vx -= dx * bm;
            a.vy -= dy * bm;
            a.vz -= dz * bm;
            var am = a.mass * mag;
            b.vx += dx * am;
            b.vy += dy * am;
            b.vz += dz * am;
        }
    }
    for (var i = 0; i < n; i++) {
        var b = bodies[i];
        b.x += dt * b.vx;
        b.y += dt * b.vy;
        b.z += dt * b.vz;
    }
}

function energy(bodies) {
    var e = 0;
    var n = array_length(bodies);
    for (var i = 0; i < n; i++) {
        var a = bodies[i];
        e += 0.5 * a.mass * (a.vx * a.vx + a.vy * a.vy + a.vz * a.vz);
        for (var j = i + 1; j < n; j++) {
            var b = bodies[j];
            var dx = a.x - b.x;
            var dy = a.y - b.y;
            var dz = a.z - b.z;
            e -= a.mass * b.mass / sqrt(dx * dx + dy * dy + dz * dz);
        }
    }
    return e;
}

function main() {
    var pi = 3.141592653589793;
    var solar_mass = 4 * pi * pi;
    var days = 365.24;
    var bodies = [
        make_body(0, 0, 0, 0, 0, 0, solar_mass),
        make_body(4.84143144246472090, -1.16032004402742839, -0.103622044471123109,
                  0.00166007664274403694 * days, 0.00769901118419740425 * days, -0.0000690460016972063023 * days,
                  0.000954791938424326609 * solar_mass),
        make_body(8.34336671824457987, 4.12479856412430479, -0.403523417114321381,
                  -0.00276742510726862411 * days, 0.00499852801234917238 * days, 0.0000230417297573763929 * days,
                  0.000285885980666130812 * solar_mass),
        make_body(12.8943695621391310, -15.1111514016986312, -0.223307578892655734,
                  0.00296460137564761618 * days, 0.00237847173959480950 * days, -0.0000296589568540237556 * days,
                  0.0000436624404335156298 * solar_mass),
        make_body(15.3796971148509165, -25.9193146099879641, 0.179258772950371181,
                  0.00268067772490389322 * days, 0.00162824170038242295 * days, -0.0000951592254519715870 * days,
                  0.0000515138902046611451 * solar_mass)
    ];
    var px = 0, py = 0, pz = 0;
    for (var i = 0; i < array_length(bodies); i++) {
        var b = bodies[i];
        px += b.vx * b.mass;
        py += b.vy * b.mass;
        pz += b.vz * b.mass;
    }
    var sun = bodies[0];
    sun.vx = -px / solar_mass;
    sun.vy = -py / solar_mass;
    sun.vz = -pz / solar_mass;
    for (var step = 0; step < 40000; step++) {
        advance(bodies, 0.01);
    }
    return floor(energy(bodies) * 1000000000);
}
//> -169052405
