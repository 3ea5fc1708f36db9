/* The ball: its place, the speed it moves at, and one step of it. */
unsigned char ball_x;
static unsigned char ball_speed = 3;

unsigned char step_ball(unsigned char x)
{
    unsigned char next;
    static unsigned char bounces;

    next = x + ball_speed;
    if (next > 200) {
        next = 8;
        ++bounces;
    }
    return next;
}
