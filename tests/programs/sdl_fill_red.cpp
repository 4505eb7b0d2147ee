// Test helper: opens an SDL 1.2 video surface (in the window SDL_WINDOWID
// names, when set), fills it red and keeps it up.
//   sdl_fill_red WIDTH HEIGHT MILLISECONDS
// SDL is loaded at run time, so that the tests build without linking it.
#include <SDL/SDL.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  void* sdl = dlopen("libSDL-1.2.so.0", RTLD_NOW);
  if (!sdl) {
    fprintf(stderr, "no SDL 1.2: %s\n", dlerror());
    return 3;
  }
  auto init = reinterpret_cast<int (*)(Uint32)>(dlsym(sdl, "SDL_Init"));
  auto setMode = reinterpret_cast<SDL_Surface* (*)(int, int, int, Uint32)>(dlsym(sdl, "SDL_SetVideoMode"));
  auto mapRgb = reinterpret_cast<Uint32 (*)(const SDL_PixelFormat*, Uint8, Uint8, Uint8)>(dlsym(sdl, "SDL_MapRGB"));
  auto fill = reinterpret_cast<int (*)(SDL_Surface*, SDL_Rect*, Uint32)>(dlsym(sdl, "SDL_FillRect"));
  auto flip = reinterpret_cast<int (*)(SDL_Surface*)>(dlsym(sdl, "SDL_Flip"));
  auto pump = reinterpret_cast<void (*)()>(dlsym(sdl, "SDL_PumpEvents"));
  auto error = reinterpret_cast<char* (*)()>(dlsym(sdl, "SDL_GetError"));
  if (!init || !setMode || !mapRgb || !fill || !flip || !pump || !error) return 4;
  if (init(SDL_INIT_VIDEO) != 0) {
    fprintf(stderr, "SDL_Init: %s\n", error());
    return 5;
  }
  SDL_Surface* screen = setMode(atoi(argv[1]), atoi(argv[2]), 0, SDL_SWSURFACE);
  if (!screen) {
    fprintf(stderr, "SDL_SetVideoMode: %s\n", error());
    return 6;
  }
  int ms = atoi(argv[3]);
  for (int t = 0; t < ms; t += 50) {
    fill(screen, nullptr, mapRgb(screen->format, 255, 0, 0));
    flip(screen);
    pump();
    usleep(50000);
  }
  return 0;
}
