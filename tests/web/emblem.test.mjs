// One emblem: the application icons (the Windows icon group and the Linux icons) are renderings
// of the same picture as the page's hero emblem, and the header mark is that picture's mark.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { join } from "node:path";
import { launchBrowser, webFolder } from "./support.mjs";

const root = join(webFolder, "..");
const iconSizes = [16, 24, 32, 48, 64, 256];

// The images of an icon file: size and PNG bytes of each directory entry.
function iconImages(data) {
    assert.equal(data.readUInt16LE(0), 0, "reserved word");
    assert.equal(data.readUInt16LE(2), 1, "an icon, not a cursor");
    const images = [];
    for (let i = 0; i < data.readUInt16LE(4); i++) {
        const entry = 6 + 16 * i;
        const size = data[entry] || 256;
        const length = data.readUInt32LE(entry + 8);
        const offset = data.readUInt32LE(entry + 12);
        images.push({ size, height: data[entry + 1] || 256, bits: data.readUInt16LE(entry + 6), png: data.subarray(offset, offset + length) });
    }
    return images;
}

describe("emblem", { timeout: 60000 }, () => {
    let browser;
    before(async () => { browser = await launchBrowser(); });
    after(async () => { await browser.close(); });

    it("packs the six Linux icons unchanged into the Windows icon group", async () => {
        const images = iconImages(await readFile(join(root, "packaging", "windows", "quellbrand.ico")));
        assert.deepEqual(images.map((image) => [image.size, image.height, image.bits]), iconSizes.map((size) => [size, size, 32]));
        for (const image of images) {
            const file = await readFile(join(root, "packaging", "linux", "icons", `quellbrand-${image.size}.png`));
            assert.ok(file.equals(image.png), `the ${image.size} px image is quellbrand-${image.size}.png`);
        }
    });

    it("draws the icon from the same picture as the hero emblem and the header from its mark", async () => {
        const largest = iconImages(await readFile(join(root, "packaging", "windows", "quellbrand.ico"))).at(-1);
        const hero = await readFile(join(webFolder, "quellbrand.png"));
        const page = await browser.newPage();
        // Both pictures brought to 256 px and compared pixel by pixel, colours weighted by alpha;
        // a different mark or plate differs by far more than two ways of scaling one picture.
        const difference = await page.evaluate(async ([icon, emblem]) => {
            const pixels = async (base64, size) => {
                const image = new Image();
                image.src = "data:image/png;base64," + base64;
                await image.decode();
                const canvas = new OffscreenCanvas(size, size);
                const context = canvas.getContext("2d");
                context.imageSmoothingQuality = "high";
                context.drawImage(image, 0, 0, size, size);
                return context.getImageData(0, 0, size, size).data;
            };
            const a = await pixels(icon, 256);
            const b = await pixels(emblem, 256);
            let total = 0;
            for (let i = 0; i < a.length; i += 4) {
                for (let c = 0; c < 3; c++)
                    total += Math.abs(a[i + c] * a[i + 3] - b[i + c] * b[i + 3]) / 255;
                total += Math.abs(a[i + 3] - b[i + 3]);
            }
            return total / a.length;
        }, [largest.png.toString("base64"), hero.toString("base64")]);
        assert.ok(difference < 2, `mean difference ${difference.toFixed(2)} of 255`);
        await page.close();

        // The header's inline mark is the mark of the emblem picture, path for path.
        const source = await readFile(join(root, "tools", "page-assets", "quellbrand.svg"), "utf8");
        const header = (await readFile(join(webFolder, "index.html"), "utf8")).match(/<svg viewBox="0 0 56 42"[^]*?<\/svg>/)[0];
        const paths = [...header.matchAll(/ d="([^"]+)"/g)].map((match) => match[1]);
        assert.equal(paths.length, 2);
        for (const d of paths)
            assert.ok(source.includes(`d="${d}"`), `the emblem picture draws ${d}`);
    });
});
