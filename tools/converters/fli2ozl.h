// fli2ozl: plays an FLI animation twice, once to find the smallest box that holds
// every non-zero pixel of every frame, once to cut every frame to that box and
// append it to one sprite library; can save the animation's colours to a
// palette file.
#pragma once

void fli2ozl_main();
