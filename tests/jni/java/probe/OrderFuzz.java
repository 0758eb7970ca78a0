// The call-order fuzz: seeded random sessions over the twelve natives as an
// application might drive them, right or wrong: the usual order with frames
// good and bad, calls in any order, odd frame sizes, bad indexes, paths and
// handles, saves anywhere, callbacks that call back into the natives, tear
// down or throw, and a second Java thread on the same compositions. Every
// session checks what the front end promises:
// - each file a save touched is a whole JPEG of the composition's size, or
//   is as it was (no empty, partial or foreign file);
// - the files given as frames are unchanged unless a save aimed at them;
// - a candidate comes only from a frame given a whole JPEG of the size;
// - messages carry the working size, the preview once, progress in order;
// - in sessions of one thread whose callbacks call nothing: stale handles,
//   bad indexes, bad paths, a missing or unusable reference and repeated
//   steps are refused with their failure value and a line at error level
//   (the harness pairs the markers "M/ZK_FUZZ: expect N" and "end N" on
//   standard error with the lines between them), and the usual order
//   succeeds.
// A session that runs longer than two minutes stops the run (a hang).
// Prints "FAIL seed S: ..." per finding and "ORDERFUZZ SESSIONS n" at the end.
import com.tovelin.grumelta.jni.Sorvid_FaceGroupInfo;
import com.tovelin.grumelta.jni.Sorvid_FaceInfo;
import com.tovelin.grumelta.jni.Sorvid_NativeJni;
import com.tovelin.grumelta.jni.Sorvid_PersonGroupInfo;
import java.awt.image.BufferedImage;
import java.io.File;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.StandardCopyOption;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.Random;
import java.util.concurrent.CopyOnWriteArrayList;
import java.util.concurrent.atomic.AtomicInteger;
import javax.imageio.ImageIO;

final class OrderFuzz {
    static String root;
    static String[] sample;
    static int sampleW, sampleH;
    static volatile long seed;
    static volatile long sessionStart;
    static final AtomicInteger marker = new AtomicInteger();

    // Frames made once per run: per size the five good frames, and the bad
    // kinds (path, what it is).
    static final Map<String, String[]> goodBySize = new HashMap<>();
    static final List<String> badFrames = new ArrayList<>();
    static final Map<String, byte[]> shared = new HashMap<>();

    static void fail(String what) {
        JniProbe.check(false, "seed " + seed + ": " + what);
    }

    static void check(boolean ok, String what) {
        if (!ok) fail(what);
    }

    static byte[] read(String path) {
        try {
            return Files.readAllBytes(new File(path).toPath());
        } catch (Exception e) {
            return null;
        }
    }

    static String write(String name, byte[] bytes) throws Exception {
        File f = new File(root, name);
        Files.write(f.toPath(), bytes);
        return f.getPath();
    }

    static boolean good(int w, int h) {
        return w > 0 && h > 0 && (long) w * h <= 4000000;
    }

    // Five frames of w x h: a gradient and noise, no face.
    static String[] goodFrames(int w, int h) throws Exception {
        if (w == sampleW && h == sampleH) return sample;
        String key = w + "x" + h;
        String[] made = goodBySize.get(key);
        if (made != null) return made;
        made = new String[5];
        Random r = new Random(w * 31L + h);
        for (int k = 0; k < 5; k++) {
            BufferedImage img = new BufferedImage(w, h, BufferedImage.TYPE_INT_RGB);
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++) {
                    int v = (x * 255 / Math.max(w, 1) + r.nextInt(16)) & 255;
                    img.setRGB(x, y, v << 16 | ((y * 255 / Math.max(h, 1)) & 255) << 8 | (k * 40));
                }
            File f = new File(root, "good-" + key + "-" + k + ".jpg");
            ImageIO.write(img, "jpg", f);
            made[k] = f.getPath();
            shared.put(made[k], read(made[k]));
        }
        goodBySize.put(key, made);
        return made;
    }

    static void makePools() throws Exception {
        for (String s : sample) shared.put(s, read(s));
        byte[] f1 = read(sample[1]);
        badFrames.add(new File(root, "missing.jpg").getPath());
        File folder = new File(root, "folder.jpg");
        folder.mkdir();
        badFrames.add(folder.getPath());
        badFrames.add(write("empty.jpg", new byte[0]));
        badFrames.add(write("text.jpg", "no picture here\n".getBytes(StandardCharsets.US_ASCII)));
        badFrames.add(write("cut.jpg", Arrays.copyOf(f1, f1.length * 9 / 10)));
        badFrames.add(write("cut-header.jpg", Arrays.copyOf(f1, 300)));
        byte[] shorter = f1.clone();
        for (int i = 2; i + 8 < shorter.length; i++)
            if ((shorter[i] & 255) == 0xFF && (shorter[i + 1] & 255) == 0xC0) {
                shorter[i + 6] = (byte) (shorter[i + 6] - 1);
                break;
            }
        badFrames.add(write("shorter.jpg", shorter));
        BufferedImage src = ImageIO.read(new File(sample[0]));
        BufferedImage rgb = new BufferedImage(src.getWidth(), src.getHeight(), BufferedImage.TYPE_INT_RGB);
        rgb.getGraphics().drawImage(src, 0, 0, null);
        ImageIO.write(rgb, "png", new File(root, "frame.png"));
        badFrames.add(new File(root, "frame.png").getPath());
        ImageIO.write(rgb, "gif", new File(root, "frame.gif"));
        badFrames.add(new File(root, "frame.gif").getPath());
        String fifo = new File(root, "fifo.jpg").getPath();
        new ProcessBuilder("mkfifo", fifo).inheritIO().start().waitFor();
        badFrames.add(fifo);
        badFrames.add("/dev/null");
        badFrames.add("");
        badFrames.add(null);
        badFrames.add(root + "/nul\u0000char.jpg");
        for (String b : badFrames)
            if (b != null && new File(b).isFile()) shared.put(b, read(b));
    }

    // A composition of the session, with what was given to it.
    static final class Comp extends Sorvid_NativeJni {
        Session s;
        int handle, w, h, resW, resH;
        int callback;  // 0 nothing, 1 natives on its own handle, 2 teardown, 3 natives on another's, 4 throw
        Comp other;
        final String[] given = new String[5];
        final boolean[] wholeFrame = new boolean[5];
        boolean closed, processed, anyFace;
        Sorvid_PersonGroupInfo info;
        final List<int[]> messages = new CopyOnWriteArrayList<>();
        final List<Thread> threads = new CopyOnWriteArrayList<>();
        final AtomicInteger calls = new AtomicInteger();

        @Override
        public void handleMsg(int what, int arg1, int arg2, Object obj) {
            int len = obj instanceof byte[] ? ((byte[]) obj).length : -1;
            messages.add(new int[] {what, arg1, arg2, len});
            threads.add(Thread.currentThread());
            if (callback == 0) return;
            Random r = new Random(seed * 1009 + calls.getAndIncrement());
            switch (callback) {
                case 1:
                    s.anyCall(this, r);
                    break;
                case 2:
                    if (what == 2 || arg1 == 25 || r.nextBoolean()) Sorvid_UnInit(handle);
                    break;
                case 3:
                    if (other != null) s.anyCall(other, r);
                    break;
                default:
                    throw new IllegalStateException("callback throws on purpose");
            }
        }
    }

    static final class Session {
        final Random rnd;
        final String dir;
        final boolean strict;
        final List<Comp> comps = new ArrayList<>();
        final List<String> savedTo = new CopyOnWriteArrayList<>();
        String mine;
        int names;

        Session(Random rnd, String dir, boolean strict) {
            this.rnd = rnd;
            this.dir = dir;
            this.strict = strict;
        }

        // A call that must fail with a line at error level (strict sessions).
        void expectError(String what, Runnable call) {
            if (!strict) {
                call.run();
                return;
            }
            int id = marker.incrementAndGet();
            System.err.println("M/ZK_FUZZ: expect " + id + " seed " + seed + " " + what);
            call.run();
            System.err.println("M/ZK_FUZZ: end " + id);
        }

        Comp init(int w, int h) {
            Comp c = new Comp();
            c.s = this;
            c.w = w;
            c.h = h;
            c.resW = w > 1280 ? 1280 : w;
            c.resH = w > 1280 ? (int) ((float) (1280L * h) / (float) w) & ~3 : h;
            if (!strict && rnd.nextInt(2) == 0) c.callback = 1 + rnd.nextInt(4);
            c.handle = c.Sorvid_Init(w, h, rnd.nextInt(3), 0, 0);
            check(c.handle != 0, "Init gives a handle");
            comps.add(c);
            for (Comp o : comps)
                if (o != c && c.other == null) c.other = o;
            return c;
        }

        int[] size() {
            int[][] odd = {{64, 48}, {65, 49}, {96, 64}, {1, 1}, {2, 2}, {0, 48}, {-64, 48}, {66, 1},
                           {1281, 721}, {48, 64}};
            if (rnd.nextInt(10) < 7) return new int[] {sampleW, sampleH};
            return odd[rnd.nextInt(odd.length)];
        }

        String framePath(Comp c, int k) throws Exception {
            int pick = rnd.nextInt(10);
            if (pick < 6 && good(c.w, c.h)) return goodFrames(c.w, c.h)[Math.floorMod(k, 5)];
            if (pick == 6 && good(c.w, c.h)) return goodFrames(c.w, c.h)[rnd.nextInt(5)];
            if (pick == 7 && mine != null && c.w == sampleW && c.h == sampleH) return mine;
            return badFrames.get(rnd.nextInt(badFrames.size()));
        }

        // Whether the file is a whole JPEG of the composition's size.
        boolean whole(Comp c, String path) throws Exception {
            if (path == null || !good(c.w, c.h)) return false;
            if (path.equals(mine)) return c.w == sampleW && c.h == sampleH;
            return Arrays.asList(goodFrames(c.w, c.h)).contains(path);
        }

        void setImgPath(Comp c, int k, String path) throws Exception {
            boolean fresh = !c.closed && !c.processed && k >= 0 && k < 5 && c.given[k] == null && good(c.w, c.h)
                            && path != null && !path.contains("\u0000");
            if (fresh) {
                int res = c.Sorvid_SetImgPath(c.handle, k, path);
                if (strict) check(res == 0, "frame " + k + " taken: " + res);
                if (res == 0) {
                    c.given[k] = path;
                    c.wholeFrame[k] = whole(c, path);
                }
            } else {
                final int[] res = {0};
                expectError("SetImgPath " + k + " refused", () -> res[0] = c.Sorvid_SetImgPath(c.handle, k, path));
                check(res[0] != 0 || !strict, "SetImgPath " + k + " refused, got 0");
            }
        }

        void process(Comp c) {
            boolean refOk = !c.closed && !c.processed && c.wholeFrame[0];
            if (!refOk) {
                final Object[] got = {"unset"};
                expectError("ProcessImg refused", () -> got[0] = c.Sorvid_ProcessImg(c.handle));
                if (strict) check(got[0] == null, "ProcessImg without a usable reference gives null");
                if (!c.closed) c.processed = true;
                checkInfo(c, got[0] instanceof Sorvid_PersonGroupInfo ? (Sorvid_PersonGroupInfo) got[0] : null);
                return;
            }
            int before = c.messages.size();
            Sorvid_PersonGroupInfo info = c.Sorvid_ProcessImg(c.handle);
            c.processed = true;
            boolean faces = c.w == sampleW && c.h == sampleH;
            if (strict && faces) check(info != null, "ProcessImg of a usable reference with faces");
            if (strict && !faces) check(info == null, "ProcessImg of frames without faces: null");
            if (info != null) {
                c.info = info;
                c.anyFace = true;
                if (strict) {
                    // (The preview may come in while ProcessImg waits for frame 0.)
                    List<int[]> after = new ArrayList<>();
                    for (int[] m : c.messages.subList(before, c.messages.size()))
                        if (m[0] == 0) after.add(m);
                    int[] steps = {25, 50, 75};
                    check(after.size() == 3, "three progress messages, got " + after.size());
                    for (int i = 0; i < after.size() && i < 3; i++)
                        check(after.get(i)[0] == 0 && after.get(i)[1] == steps[i], "progress " + steps[i]);
                }
            }
            checkInfo(c, info);
        }

        void checkInfo(Comp c, Sorvid_PersonGroupInfo info) {
            if (info == null) return;
            check(info.persons != null && info.persons.length <= 10, "at most ten persons");
            for (Sorvid_FaceGroupInfo g : info.persons) {
                check(g != null && g.rect != null && g.faces != null, "a whole person");
                if (g == null || g.faces == null) continue;
                check(g.faces.length <= 5 && (g.faces.length == 0 || (g.best >= 0 && g.best < g.faces.length)),
                      "candidates and best " + g.best + " of " + g.faces.length);
                for (Sorvid_FaceInfo f : g.faces) {
                    check(f != null && f.jpeg != null, "a whole candidate");
                    if (f == null) continue;
                    // Callbacks give only the sample's frames.
                    boolean byCallback = !strict && c.w == sampleW && c.h == sampleH;
                    check(f.frameIndex >= 0 && f.frameIndex < 5 && (c.wholeFrame[f.frameIndex] || byCallback),
                          "candidate from frame " + f.frameIndex + " given " + (f.frameIndex >= 0 && f.frameIndex < 5
                                                                                    ? c.given[f.frameIndex] : "?"));
                }
            }
        }

        int persons(Comp c) {
            return c.info == null ? 0 : c.info.persons.length;
        }

        int candidates(Comp c, int p) {
            return c.info == null || p < 0 || p >= c.info.persons.length ? 0 : c.info.persons[p].faces.length;
        }

        void paste(Comp c) {
            int n = persons(c);
            boolean valid = rnd.nextInt(3) > 0 && n > 0;
            int p = valid ? rnd.nextInt(n) : rnd.nextInt(14) - 2;
            int k = valid && candidates(c, p) > 0 ? rnd.nextInt(candidates(c, p)) : rnd.nextInt(8) - 2;
            boolean ok = !c.closed && p >= 0 && p < n && k >= 0 && k < candidates(c, p);
            if (ok) {
                check(c.Sorvid_GetImageResult(c.handle, p, k) == null, "GetImageResult gives null");
            } else {
                expectError("GetImageResult " + p + " " + k, () -> c.Sorvid_GetImageResult(c.handle, p, k));
            }
        }

        void pastes(Comp c) {
            int n = persons(c);
            int count = rnd.nextInt(4);
            int[] ps = new int[count], ks = new int[count];
            boolean ok = !c.closed && count > 0;
            for (int i = 0; i < count; i++) {
                boolean valid = rnd.nextInt(4) > 0 && n > 0;
                ps[i] = valid ? rnd.nextInt(n) : rnd.nextInt(14) - 2;
                ks[i] = valid && candidates(c, ps[i]) > 0 ? rnd.nextInt(candidates(c, ps[i])) : rnd.nextInt(8) - 2;
                ok &= ps[i] >= 0 && ps[i] < n && ks[i] >= 0 && ks[i] < candidates(c, ps[i]);
            }
            int given = count;
            int[] psArg = ps, ksArg = ks;
            switch (rnd.nextInt(6)) {
                case 0: given = count + 1 + rnd.nextInt(3); ok = false; break;
                case 1: given = -1; ok = false; break;
                case 2: psArg = null; ok = false; break;
                default: break;
            }
            final int g = given;
            final int[] pa = psArg, ka = ksArg;
            if (ok)
                c.Sorvid_GetImageResults(c.handle, pa, ka, g);
            else
                expectError("GetImageResults", () -> c.Sorvid_GetImageResults(c.handle, pa, ka, g));
        }

        void thumb(Comp c) {
            byte[] t = c.Sorvid_GetThumbNailBeforeConfirmProcessing(c.handle);
            check(t == null || t.length == 2 * c.resW * c.resH, "preview of the result at the working size");
        }

        void resultInfo(Comp c) {
            Sorvid_PersonGroupInfo now = c.Sorvid_GetResultFaceInfo(c.handle);
            if (c.closed && strict) check(now == null, "stale handle: no result info");
            if (now != null) {
                check(now.persons != null && now.persons.length <= 10, "result info persons");
                if (c.info != null && strict) check(now.persons.length == c.info.persons.length, "the same persons");
            }
        }

        // Picks a path to save at; the kind tells what the save must do.
        String savePath(Comp c, int[] kind) throws Exception {
            switch (rnd.nextInt(10)) {
                case 0: kind[0] = 1; return new File(root, "folder.jpg").getPath();
                case 1: kind[0] = 1; return new File(dir, "no-such-dir/x.jpg").getPath();
                case 2: kind[0] = 1; return "/dev/full";
                case 3: kind[0] = 1; return new File(root, "fifo.jpg").getPath();
                case 4: kind[0] = 1; return rnd.nextBoolean() ? "" : null;
                case 5: {
                    kind[0] = 0;
                    String junk = new File(dir, "junk" + names++ + ".jpg").getPath();
                    byte[] b = new byte[1 + rnd.nextInt(100)];
                    rnd.nextBytes(b);
                    Files.write(new File(junk).toPath(), b);
                    return junk;
                }
                case 6:
                    kind[0] = 0;
                    if (mine != null) return mine;
                    return new File(dir, "out" + names++ + ".jpg").getPath();
                default:
                    kind[0] = 0;
                    return new File(dir, "out" + names++ + (rnd.nextInt(5) == 0 ? "-\uD83D\uDE00" : "") + ".jpg").getPath();
            }
        }

        // A whole JPEG of w x h: SOI first, EOI last, and a reader makes the
        // picture of it.
        boolean wholeJpeg(byte[] b, int w, int h) {
            if (b == null || b.length < 4 || (b[0] & 255) != 0xFF || (b[1] & 255) != 0xD8
                || (b[b.length - 2] & 255) != 0xFF || (b[b.length - 1] & 255) != 0xD9)
                return false;
            try {
                BufferedImage img = ImageIO.read(new java.io.ByteArrayInputStream(b));
                return img != null && img.getWidth() == w && img.getHeight() == h;
            } catch (Exception e) {
                return false;
            }
        }

        void save(Comp c) throws Exception {
            int[] kind = {0};
            String path = savePath(c, kind);
            boolean regular = path != null && !path.isEmpty() && !new File(path).isDirectory()
                              && !path.equals("/dev/full") && !path.endsWith("fifo.jpg");
            byte[] before = regular ? read(path) : null;
            boolean canSave = !c.closed && (c.anyFace || c.wholeFrame[0]);
            if (kind[0] == 1 || !canSave)
                expectError("SaveResultImage to " + path, () -> c.Sorvid_SaveResultImage(c.handle, path, "x"));
            else
                c.Sorvid_SaveResultImage(c.handle, path, rnd.nextBoolean() ? null : "x");
            if (!regular) return;
            byte[] after = read(path);
            if (after != null && !Arrays.equals(before, after)) {
                savedTo.add(path);
                check(wholeJpeg(after, c.w, c.h), "a save wrote a whole JPEG of " + c.w + " x " + c.h + " at " + path);
            }
            if (strict && kind[0] == 0 && canSave && c.callback == 0)
                check(after != null && wholeJpeg(after, c.w, c.h), "the save wrote the result at " + path);
            if ((!canSave || kind[0] == 1) && strict)
                check(Arrays.equals(before, after), "a refused save left " + path + " as it was");
        }

        void uninit(Comp c) {
            if (c.closed)
                expectError("UnInit of a stale handle", () -> c.Sorvid_UnInit(c.handle));
            else
                c.Sorvid_UnInit(c.handle);
            c.closed = true;
        }

        // One native on the composition, chosen at random, of which nothing
        // is expected (callbacks, the second thread).
        void anyCall(Comp c, Random r) {
            int h = c.handle;
            switch (r.nextInt(10)) {
                case 0: c.Sorvid_SetImgPath(h, r.nextInt(7) - 1, sample[r.nextInt(5)]); break;
                case 1: c.Sorvid_ProcessImg(h); break;
                case 2: c.Sorvid_GetImageResult(h, r.nextInt(4), r.nextInt(5)); break;
                case 3: c.Sorvid_GetImageResults(h, new int[] {r.nextInt(3)}, new int[] {r.nextInt(3)}, 1); break;
                case 4: c.Sorvid_GetThumbNailBeforeConfirmProcessing(h); break;
                case 5: c.Sorvid_GetResultFaceInfo(h); break;
                case 6: c.Sorvid_SaveResultImage(h, new File(dir, "cb" + r.nextInt(1000) + ".jpg").getPath(), ""); break;
                case 7: c.Sorvid_UnInit(h); break;
                case 8: c.Sorvid_SetData(h, 1, new byte[3], 2); c.Sorvid_SetDebugable(h, 1); break;
                default: c.Sorvid_ConfirmProcessing(); break;
            }
        }

        void step(Comp c) throws Exception {
            switch (rnd.nextInt(12)) {
                case 0: case 1: setImgPath(c, rnd.nextInt(10) == 0 ? rnd.nextInt(9) - 2 : rnd.nextInt(5), framePath(c, rnd.nextInt(5))); break;
                case 2: process(c); break;
                case 3: case 4: paste(c); break;
                case 5: pastes(c); break;
                case 6: thumb(c); break;
                case 7: resultInfo(c); break;
                case 8: case 9: save(c); break;
                case 10: if (rnd.nextInt(3) == 0) uninit(c); break;
                default:
                    check(c.Sorvid_SetData(c.handle, 0, null, 0) == 0, "SetData gives 0");
                    check(c.Sorvid_ConfirmProcessing() == null, "ConfirmProcessing gives null");
                    c.Sorvid_SetDebugable(rnd.nextInt(3), 1);
                    break;
            }
        }

        // The usual order, with frames that may be bad, then any steps.
        void usual(Comp c) throws Exception {
            for (int k = 0; k < 5; k++)
                if (rnd.nextInt(8) > 0) setImgPath(c, k, framePath(c, k));
            process(c);
            int n = rnd.nextInt(8);
            for (int i = 0; i < n; i++) {
                switch (rnd.nextInt(5)) {
                    case 0: case 1: paste(c); break;
                    case 2: pastes(c); break;
                    case 3: thumb(c); break;
                    default: save(c); break;
                }
            }
            save(c);
            uninit(c);
        }

        void checkMessages(Comp c) {
            int previews = 0;
            for (int[] m : c.messages) {
                if (m[0] == 2) {
                    previews++;
                    check(m[1] == c.resW && m[2] == c.resH && m[3] == 2 * c.resW * c.resH,
                          "preview " + m[1] + " x " + m[2] + " of " + m[3] + " bytes");
                } else {
                    check(m[0] == 0 && (m[1] == 25 || m[1] == 50 || m[1] == 75) && m[2] == 0 && m[3] == -1,
                          "progress message " + m[0] + " " + m[1]);
                }
            }
            check(previews <= 1, "at most one preview, got " + previews);
        }

        void run() throws Exception {
            if (rnd.nextInt(3) == 0) {
                mine = new File(dir, "mine.jpg").getPath();
                Files.copy(new File(sample[0]).toPath(), new File(mine).toPath(), StandardCopyOption.REPLACE_EXISTING);
            }
            int[] sz = size();
            Comp first = init(sz[0], sz[1]);
            Thread second = null;
            if (!strict && rnd.nextInt(3) == 0) {
                Random r2 = new Random(seed * 7 + 1);
                second = new Thread(() -> {
                    for (int i = 0; i < 6; i++) anyCall(first, r2);
                });
                second.start();
            }
            if (rnd.nextBoolean()) {
                usual(first);
            } else {
                int n = 3 + rnd.nextInt(18);
                for (int i = 0; i < n; i++) {
                    if (rnd.nextInt(12) == 0 && comps.size() < 3) {
                        int[] z = size();
                        init(z[0], z[1]);
                    }
                    step(comps.get(rnd.nextInt(comps.size())));
                }
            }
            if (second != null) second.join(120000);
            for (Comp c : comps) {
                if (!c.closed) c.Sorvid_UnInit(c.handle);
                c.closed = true;
                checkMessages(c);
            }
        }
    }

    static void session(long s, String sessionDir) throws Exception {
        seed = s;
        sessionStart = System.currentTimeMillis();
        Random rnd = new Random(s);
        File d = new File(sessionDir);
        d.mkdirs();
        Session session = new Session(rnd, sessionDir, rnd.nextInt(3) > 0);
        try {
            session.run();
        } catch (Throwable t) {
            fail("the session threw " + t);
            t.printStackTrace(System.out);
        }
        for (Map.Entry<String, byte[]> e : shared.entrySet())
            check(Arrays.equals(read(e.getKey()), e.getValue()), "the frame file " + e.getKey() + " was changed");
        // What saves left in the session's folder: whole JPEGs (a junk file a
        // save did not aim at stays junk), and nothing written halfway.
        for (File f : d.listFiles()) {
            if (f.isDirectory()) continue;
            byte[] b = read(f.getPath());
            if (!f.getName().startsWith("junk") && b != null)
                check(wholeAny(b), "a file left by the session is a whole JPEG: " + f.getName());
            f.delete();
        }
    }

    static boolean wholeAny(byte[] b) {
        if (b.length < 4 || (b[0] & 255) != 0xFF || (b[1] & 255) != 0xD8 || (b[b.length - 2] & 255) != 0xFF
            || (b[b.length - 1] & 255) != 0xD9)
            return false;
        try {
            return ImageIO.read(new java.io.ByteArrayInputStream(b)) != null;
        } catch (Exception e) {
            return false;
        }
    }

    // args: seconds, first seed, width, height, five sample paths, then
    // optional seeds run first ("1,2,3").
    static void run(String dir, String[] args) throws Exception {
        root = dir;
        double seconds = Double.parseDouble(args[0]);
        long first = Long.parseLong(args[1]);
        sampleW = Integer.parseInt(args[2]);
        sampleH = Integer.parseInt(args[3]);
        sample = Arrays.copyOfRange(args, 4, 9);
        makePools();
        Thread watchdog = new Thread(() -> {
            while (true) {
                try {
                    Thread.sleep(1000);
                } catch (InterruptedException e) {
                    return;
                }
                if (sessionStart != 0 && System.currentTimeMillis() - sessionStart > 120000) {
                    System.out.println("FAIL seed " + seed + ": the session hangs");
                    for (Map.Entry<Thread, StackTraceElement[]> t : Thread.getAllStackTraces().entrySet()) {
                        System.out.println("THREAD " + t.getKey().getName());
                        for (StackTraceElement e : t.getValue()) System.out.println("  at " + e);
                    }
                    System.out.flush();
                    Runtime.getRuntime().halt(3);
                }
            }
        });
        watchdog.setDaemon(true);
        watchdog.start();
        List<Long> seeds = new ArrayList<>();
        if (args.length > 9 && !args[9].isEmpty())
            for (String s : args[9].split(",")) seeds.add(Long.parseLong(s));
        long start = System.currentTimeMillis();
        int n = 0;
        for (long s : seeds) {
            session(s, new File(dir, "session").getPath());
            n++;
        }
        for (long s = first; System.currentTimeMillis() - start < seconds * 1000; s++) {
            session(s, new File(dir, "session").getPath());
            n++;
        }
        sessionStart = 0;
        System.out.println("ORDERFUZZ SESSIONS " + n);
    }
}
