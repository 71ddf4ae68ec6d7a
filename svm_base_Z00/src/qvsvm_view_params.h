#pragma once
// The view parameters the host reads and sets as JSON texts: top view, 2D views, vehicle model
// and blend areas. Stand-ins until the view tuning stands: the getters answer "{}", the setters
// take any JSON object (0) and refuse other texts (22); the top-view and blend-area setters
// queue a rebuild of the projection surfaces as the real ones do. Called by the host's threads
// holding the core mutex, but for Set2DViewParams, which waits for the loop thread itself.
#include <cstdint>
#include <string>

std::string GetTopViewParams(int32_t flag);
int32_t SetTopViewParams(const char* text);
std::string Get2DViewParams();
int32_t Set2DViewParams(const char* text);
std::string ModelParams();
int32_t SetModelParams(const char* text);
std::string BlendAreaParams();
int32_t SetBlendAreaParams(const char* text);
// The version of the view-tune file the last load read; 0 before one was read.
int32_t ViewTuneFileVersion();
