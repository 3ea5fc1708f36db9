/* A C program for the debugger's tests: two files, locals, parameters and
   statics. It moves a ball across the screen, four steps a frame. */
#include <nes.h>

extern unsigned char ball_x;
unsigned char step_ball(unsigned char x);

static unsigned int frames;

int main(void)
{
    unsigned char i;
    int total = 0;

    ball_x = 10;
    for (;;) {
        for (i = 0; i < 4; ++i) {
            ball_x = step_ball(ball_x);
            total += ball_x;
        }
        ++frames;
        waitvsync();
    }
    return 0;
}
