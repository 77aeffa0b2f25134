// veska-artgen: paints the editor's fourteen images and writes them as PNG files.
//   veska-artgen <output directory>
// The output depends only on this program, so running it again gives the same files.

#include "Painters.h"
#include "PngWriter.h"

#include <cstdio>
#include <string>

namespace
{

// One image to make. The size is what main expects the painter to return; the channel count
// decides how the canvas is turned into bytes and which PNG colour type is written.
struct ArtFile
{
    const char* name;
    int width;
    int height;
    int channels; // 3 = RGB, 4 = RGBA
    artgen::Canvas (*paint)();
};

// The table holds pointers to functions without arguments, so paintKey's flag is fixed here.
artgen::Canvas keyUp()
{
    return artgen::paintKey(false);
}

artgen::Canvas keyDown()
{
    return artgen::paintKey(true);
}

// In resource order (alphabetical).
const ArtFile kArtFiles[] = {
    { "bezel.png", 240, 180, 4, artgen::paintBezel },
    { "button_down.png", 200, 64, 4, keyDown },
    { "button_up.png", 200, 64, 4, keyUp },
    { "glass.png", 512, 320, 4, artgen::paintGlass },
    { "knob3d.png", 400, 400, 4, artgen::paintKnob3d },
    { "lamp_glow.png", 48, 48, 4, artgen::paintLampGlow },
    { "lamp_off.png", 48, 48, 4, artgen::paintLampOff },
    { "meterglow.png", 512, 320, 4, artgen::paintMeterGlow },
    { "powder.png", 1024, 1024, 3, artgen::paintPowder },
    { "rack_knob.png", 320, 320, 4, artgen::paintRackKnob },
    { "rack_plate.png", 256, 2000, 3, artgen::paintRackPlate },
    { "recess2.png", 320, 320, 4, artgen::paintRecess },
    { "screw.png", 56, 56, 4, artgen::paintScrew },
    { "wood2.png", 96, 1600, 3, artgen::paintWood },
};

} // namespace

int main(int argc, char** argv)
{
    // Exit code 2 means wrong usage; 1 means that painting or writing failed.
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <output directory>\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    // Stops at the first failure and leaves the files already written in place. The directory is
    // not created here, so it must exist.
    for (const auto& file : kArtFiles)
    {
        const auto canvas = file.paint();
        // The PNG header takes its size from the table while the bytes come from the canvas, so
        // the two must agree or rows would be read at the wrong offsets.
        if (canvas.width() != file.width || canvas.height() != file.height)
        {
            std::fprintf(stderr, "%s: painted %d x %d, expected %d x %d\n", file.name, canvas.width(),
                         canvas.height(), file.width, file.height);
            return 1;
        }
        const std::string path = dir + "/" + file.name;
        if (!artgen::writePng(path, file.width, file.height, file.channels, canvas.toBytes(file.channels)))
        {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("%s\n", path.c_str());
    }
    return 0;
}
