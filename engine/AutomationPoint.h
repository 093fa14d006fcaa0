#pragma once

struct AutomationPoint {
    int time = 0;  // frames from the start of the song
    float value = 0.0f;
};
