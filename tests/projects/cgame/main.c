/* A C program for the debugger's tests: two files, locals, parameters and
   statics. It moves a ball across the screen, four steps a frame, and
   keeps a running total of where it was. */
#include <nes.h>

extern unsigned char ball_x;
unsigned char step_ball(unsigned char x);

static unsigned int frames;

int add_clamped(int sum, unsigned char step)
{
    int result;

    result = sum + step;
    if (result > 30000) {
        result = 0;
    }
    return result;
}

int main(void)
{
    unsigned char i;
    int total = 0;

    ball_x = 10;
    for (;;) {
        for (i = 0; i < 4; ++i) {
            ball_x = step_ball(ball_x);
            total = add_clamped(total, ball_x);
        }
        ++frames;
        waitvsync();
    }
    return 0;
}
