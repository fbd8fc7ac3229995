#pragma once
// A test's program whose online lists come from the test save service of its own.

#include "AppWorld.h"
#include "OnlineWorld.h"

struct OnlineAppWorld {
    OnlineWorld online;
    AppWorld world{WithUrls(online)};

    MainDialog& Window() { return world.Window(); }

private:
    static AppWorldOptions WithUrls(OnlineWorld& service) {
        AppWorldOptions options;
        options.urls = &service.Urls();
        return options;
    }
};
