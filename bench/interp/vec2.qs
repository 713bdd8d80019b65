// Method calls on constructed structs: a 2D vector type whose methods live
// in its static struct, used the way movement and steering code uses it
// (a new vector from most operations).
function Vec2(_x, _y) constructor {
    x = _x;
    y = _y;
    static add = function(v) { return new Vec2(x + v.x, y + v.y); };
    static sub = function(v) { return new Vec2(x - v.x, y - v.y); };
    static scale = function(k) { return new Vec2(x * k, y * k); };
    static dot = function(v) { return x * v.x + y * v.y; };
    static length = function() { return sqrt(x * x + y * y); };
    static normalised = function() {
        var l = self.length();
        if (l == 0) {
            return new Vec2(0, 0);
        }
        return new Vec2(x / l, y / l);
    };
}

function main() {
    var pos = new Vec2(0, 0);
    var vel = new Vec2(1, 0.5);
    var target = new Vec2(100, 50);
    var travelled = 0;
    for (var i = 0; i < 60000; i++) {
        var to_target = target.sub(pos);
        var desired = to_target.normalised().scale(2);
        var steer = desired.sub(vel).scale(0.1);
        vel = vel.add(steer);
        pos = pos.add(vel);
        travelled += vel.length();
        if (to_target.dot(to_target) < 4) {
            target = new Vec2(target.y, 100 - target.x);
        }
    }
    return floor(travelled * 1000) + floor(pos.x) * 7 + floor(pos.y);
}
//> 109204071
