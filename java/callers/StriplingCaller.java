package callers;

import android.graphics.Bitmap;
import android.graphics.Point;
import cam.jni.Barcode;
import cam.jni.RecognitionOptions;
import cam.jni.Stripling;
import java.awt.image.BufferedImage;
import java.io.ByteArrayInputStream;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.io.UncheckedIOException;
import java.lang.reflect.Field;
import java.lang.reflect.Modifier;
import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import javax.imageio.ImageIO;

/**
 * Drives libstripling through all five native methods of Stripling on
 * images made here by the qrencode and zint encoders, and checks every field
 * of the Barcode objects that come back.
 *
 * <p>With the arguments "demo LIBRARY IMAGE" it prints what the library finds
 * in one image file instead.
 *
 * <p>The PDF417 checks run only with -Dcalyra.stripling.pdf417=true (they need
 * the PDF417 reader).
 */
public final class StriplingCaller {
  private static final boolean PDF417 = Boolean.getBoolean("calyra.stripling.pdf417");
  private static final int ONE_D_FORMATS = 0x6ef;

  /** An 8-bit grey image, rows of width bytes. */
  static final class Grey {
    final int width;
    final int height;
    final byte[] pixels;

    Grey(int width, int height) {
      this.width = width;
      this.height = height;
      this.pixels = new byte[width * height];
      Arrays.fill(pixels, (byte) 0xff);
    }

    void paste(Grey g, int x, int y) {
      for (int r = 0; r < g.height; r++) {
        System.arraycopy(g.pixels, r * g.width, pixels, (y + r) * width + x, g.width);
      }
    }
  }

  /** Where a symbol's modules lie in an image, for the corner checks. */
  static final class Box {
    final int left;
    final int top;
    final int right;
    final int bottom;

    Box(int left, int top, int right, int bottom) {
      this.left = left;
      this.top = top;
      this.right = right;
      this.bottom = bottom;
    }

    Box shift(int dx, int dy) {
      return new Box(left + dx, top + dy, right + dx, bottom + dy);
    }
  }

  /** An encoded symbol and the box of its modules in its own image. */
  static final class Symbol {
    final Grey image;
    final Box box;

    Symbol(Grey image, Box box) {
      this.image = image;
      this.box = box;
    }
  }

  // ---------------------------------------------------------------- encoders

  static byte[] run(byte[] input, String... command) {
    try {
      Process p =
          new ProcessBuilder(command).redirectError(ProcessBuilder.Redirect.INHERIT).start();
      try (OutputStream in = p.getOutputStream()) {
        if (input != null) in.write(input);
      }
      byte[] out;
      try (InputStream s = p.getInputStream()) {
        out = s.readAllBytes();
      }
      int status = p.waitFor();
      if (status != 0) throw new IllegalStateException(String.join(" ", command) + ": " + status);
      return out;
    } catch (IOException e) {
      throw new UncheckedIOException(e);
    } catch (InterruptedException e) {
      throw new IllegalStateException(e);
    }
  }

  static Grey readPng(byte[] png) {
    try {
      BufferedImage image = ImageIO.read(new ByteArrayInputStream(png));
      Grey g = new Grey(image.getWidth(), image.getHeight());
      for (int y = 0; y < g.height; y++) {
        for (int x = 0; x < g.width; x++) {
          g.pixels[y * g.width + x] = (byte) ((image.getRGB(x, y) >> 8) & 0xff);
        }
      }
      return g;
    } catch (IOException e) {
      throw new UncheckedIOException(e);
    }
  }

  /** The box of the dark pixels: the symbol without its quiet zone. */
  static Box darkBox(Grey g) {
    int left = g.width, top = g.height, right = -1, bottom = -1;
    for (int y = 0; y < g.height; y++) {
      for (int x = 0; x < g.width; x++) {
        if ((g.pixels[y * g.width + x] & 0xff) < 128) {
          left = Math.min(left, x);
          right = Math.max(right, x + 1);
          top = Math.min(top, y);
          bottom = Math.max(bottom, y + 1);
        }
      }
    }
    return new Box(left, top, right, bottom);
  }

  /** A QR Code of `text` (UTF-8, 8-bit mode) by qrencode, `scale` pixels a module. */
  static Symbol qrencode(String text, int scale) {
    Grey g = readPng(run(text.getBytes(StandardCharsets.UTF_8), "qrencode", "-o", "-", "-t", "PNG",
        "-s", Integer.toString(scale), "-m", "4", "-l", "M"));
    return new Symbol(g, darkBox(g));
  }

  /** A symbol of zint type `type` holding `data` (read from a file, so any byte can be given). */
  static Symbol zint(String type, byte[] data, String... options) {
    try {
      Path file = Files.createTempFile("stripling", ".dat");
      try {
        Files.write(file, data);
        List<String> command = new ArrayList<>(Arrays.asList("zint", "-b", type, "--quietzones",
            "--notext", "--direct", "--filetype=PNG", "-i", file.toString()));
        command.addAll(Arrays.asList(options));
        Grey g = readPng(run(null, command.toArray(new String[0])));
        return new Symbol(g, darkBox(g));
      } finally {
        Files.delete(file);
      }
    } catch (IOException e) {
      throw new UncheckedIOException(e);
    }
  }

  static Symbol zint(String type, String text, String... options) {
    return zint(type, text.getBytes(StandardCharsets.UTF_8), options);
  }

  /** `symbol` on a white canvas at (x, y); the box is moved with it. */
  static Symbol onCanvas(Symbol symbol, int width, int height, int x, int y) {
    Grey canvas = new Grey(width, height);
    canvas.paste(symbol.image, x, y);
    return new Symbol(canvas, symbol.box.shift(x, y));
  }

  // ------------------------------------------------------------ the five ways

  static ByteBuffer direct(byte[] bytes) {
    ByteBuffer b = ByteBuffer.allocateDirect(bytes.length);
    b.put(bytes).clear();
    return b;
  }

  /** The rows of `g` `stride` bytes apart, the padding dark so a wrong stride shows. */
  static byte[] strided(Grey g, int stride) {
    byte[] out = new byte[g.height * stride];
    for (int y = 0; y < g.height; y++) {
      System.arraycopy(g.pixels, y * g.width, out, y * stride, g.width);
    }
    return out;
  }

  /** An ARGB_8888 bitmap of grey `g` with padded rows. */
  static Bitmap bitmap(Grey g) {
    Bitmap b = Bitmap.createBitmap(g.width, g.height, 4 * g.width + 12, Bitmap.Config.ARGB_8888);
    for (int y = 0; y < g.height; y++) {
      for (int x = 0; x < g.width; x++) {
        int v = g.pixels[y * g.width + x] & 0xff;
        b.setPixel(x, y, 0xff000000 | (v << 16) | (v << 8) | v);
      }
    }
    return b;
  }

  /**
   * Recognises `g` through all five methods, checks that they agree and that
   * the bitmap is unlocked again, and returns the byte-array method's result.
   */
  static Barcode[] recognizeAll(Checks c, Grey g, RecognitionOptions options, String what) {
    int stride = g.width + 7;
    byte[] copy = g.pixels.clone();
    Barcode[] array = Stripling.recognizeNative(g.width, g.height, g.pixels, options);
    c.equal(copy, g.pixels, what + ": pixels left as they were");
    Barcode[] stridedArray =
        Stripling.recognizeStridedNative(g.width, g.height, stride, strided(g, stride), options);
    Barcode[] buffer =
        Stripling.recognizeBufferNative(g.width, g.height, direct(g.pixels), options);
    Barcode[] stridedBuffer = Stripling.recognizeStridedBufferNative(
        g.width, g.height, stride, direct(strided(g, stride)), options);
    Bitmap bitmap = bitmap(g);
    Barcode[] fromBitmap = Stripling.recognizeBitmapNative(bitmap, options);
    c.equal(0, bitmap.lockCount(), what + ": bitmap unlocked");
    c.check(array != null, what + ": a result array");
    String want = describe(array);
    c.equal(want, describe(stridedArray), what + ": strided array as the array");
    c.equal(want, describe(buffer), what + ": buffer as the array");
    c.equal(want, describe(stridedBuffer), what + ": strided buffer as the array");
    c.equal(want, describe(fromBitmap), what + ": bitmap as the array");
    return array == null ? new Barcode[0] : array;
  }

  // ------------------------------------------------------------ descriptions

  /** Every field of an object tree, recursively, in declaration order. */
  static String describe(Object o) {
    StringBuilder b = new StringBuilder();
    describe(o, b);
    return b.toString();
  }

  private static void describe(Object o, StringBuilder b) {
    if (o == null) {
      b.append("null");
    } else if (o instanceof String) {
      b.append('"').append(o).append('"');
    } else if (o instanceof Number || o instanceof Boolean) {
      b.append(o);
    } else if (o instanceof Object[]) {
      b.append('[');
      Object[] a = (Object[]) o;
      for (int i = 0; i < a.length; i++) {
        if (i > 0) b.append(", ");
        describe(a[i], b);
      }
      b.append(']');
    } else {
      b.append(o.getClass().getSimpleName()).append('{');
      boolean first = true;
      for (Field f : o.getClass().getFields()) {
        if (Modifier.isStatic(f.getModifiers())) continue;
        if (!first) b.append(", ");
        first = false;
        b.append(f.getName()).append('=');
        try {
          describe(f.get(o), b);
        } catch (IllegalAccessException e) {
          throw new IllegalStateException(e);
        }
      }
      b.append('}');
    }
  }

  // ---------------------------------------------------------- expected values

  static Barcode barcode(int format, int valueFormat, String raw, String display) {
    Barcode b = new Barcode();
    b.format = format;
    b.valueFormat = valueFormat;
    b.rawValue = raw;
    b.displayValue = display;
    return b;
  }

  static Barcode qr(int valueFormat, String raw, String display) {
    return barcode(Barcode.FORMAT_QR_CODE, valueFormat, raw, display);
  }

  static Barcode.Phone phone(int type, String number) {
    Barcode.Phone p = new Barcode.Phone();
    p.type = type;
    p.number = number;
    return p;
  }

  static Barcode.Email email(String address, String subject, String body) {
    Barcode.Email e = new Barcode.Email();
    e.address = address;
    e.subject = subject;
    e.body = body;
    return e;
  }

  static Barcode.Address address(int type, String... lines) {
    Barcode.Address a = new Barcode.Address();
    a.type = type;
    a.addressLines = lines;
    return a;
  }

  static Barcode.PersonName name(String formatted, String prefix, String first, String middle,
      String last, String suffix) {
    Barcode.PersonName n = new Barcode.PersonName();
    n.formattedName = formatted;
    n.pronunciation = "";
    n.prefix = prefix;
    n.first = first;
    n.middle = middle;
    n.last = last;
    n.suffix = suffix;
    return n;
  }

  static Barcode.CalendarDateTime dateTime(
      String raw, int year, int month, int day, int hours, int minutes, int seconds, boolean utc) {
    Barcode.CalendarDateTime t = new Barcode.CalendarDateTime();
    t.rawValue = raw;
    t.year = year;
    t.month = month;
    t.day = day;
    t.hours = hours;
    t.minutes = minutes;
    t.seconds = seconds;
    t.isUtc = utc;
    return t;
  }

  /**
   * Checks every field but the corner points, then the corners against `box`
   * (a 2D symbol) or as a band across the bars (a 1D symbol).
   */
  static void expect(Checks c, Barcode want, Barcode got, Box box, int tolerance, String what) {
    if (got == null) {
      c.check(false, what + ": no barcode");
      return;
    }
    Point[] corners = got.cornerPoints;
    got.cornerPoints = null;
    c.equal(describe(want), describe(got), what);
    got.cornerPoints = corners;
    if ((got.format & ONE_D_FORMATS) != 0) {
      expectBandCorners(c, got, box, what);
    } else {
      expectCorners(c, got, box, tolerance, what);
    }
  }

  /** The corner points, or null after a failed check when there are not four. */
  static Point[] fourCorners(Checks c, Barcode got, String what) {
    Point[] p = got.cornerPoints;
    boolean four = p != null && p.length == 4;
    c.check(four, what + ": four corner points, got " + describe(p));
    return four ? p : null;
  }

  /** Top-left, top-right, bottom-right, bottom-left of `box`, within `tolerance` pixels. */
  static void expectCorners(Checks c, Barcode got, Box box, int tolerance, String what) {
    Point[] p = fourCorners(c, got, what);
    if (p == null) return;
    int[][] want = {{box.left, box.top}, {box.right, box.top}, {box.right, box.bottom},
        {box.left, box.bottom}};
    for (int i = 0; i < 4; i++) {
      boolean near = Math.abs(p[i].x - want[i][0]) <= tolerance
          && Math.abs(p[i].y - want[i][1]) <= tolerance;
      c.check(near, what + ": corner " + i + " " + p[i] + " near (" + want[i][0] + ", "
          + want[i][1] + ")");
    }
  }

  /** A 1D result's corners: a band across the bars, inside the symbol, in order. */
  static void expectBandCorners(Checks c, Barcode got, Box box, String what) {
    Point[] p = fourCorners(c, got, what);
    if (p == null) return;
    for (Point q : p) {
      c.check(q.x >= box.left - 3 && q.x <= box.right + 3 && q.y >= box.top - 4
          && q.y <= box.bottom + 4, what + ": corner " + q + " inside the symbol");
    }
    c.check(p[0].x < p[1].x && p[3].x < p[2].x, what + ": left corners left of right ones");
    c.check(p[0].y < p[3].y && p[1].y < p[2].y, what + ": top corners above bottom ones");
    c.check(p[1].x - p[0].x >= (box.right - box.left) * 3 / 4, what + ": band spans the bars");
  }

  // ------------------------------------------------------------------ checks

  static final String VCARD = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:M\u00fcller;J\u00fcrgen;;Dr.;\r\n"
      + "ORG:B\u00e4ckerei\r\nTITLE:Chef\r\nTEL;TYPE=CELL:+49 170 1234567\r\n"
      + "TEL;TYPE=WORK:+49 30 123\r\nEMAIL:j@example.de\r\n"
      + "ADR;TYPE=HOME:;;Hauptstr. 1;Berlin;;10115;\r\nURL:https://example.de\r\nEND:VCARD";

  static final String VEVENT = "BEGIN:VEVENT\nSUMMARY:Team meeting\nDESCRIPTION:Plans\n"
      + "LOCATION:Room 4\nORGANIZER:boss@example.com\nSTATUS:CONFIRMED\n"
      + "DTSTART:20250301T090000Z\nDTEND:20250301\nEND:VEVENT";

  static final String AAMVA = "@\n\u001e\rANSI 636000090001DL00310081"
      + "DLDAQD1234567\nDCSDOE\nDACJOHN\nDADQ\nDBB19800101\nDBC1\nDAG1 MAIN ST\nDAIANYTOWN\n"
      + "DAJCA\r";

  /** The QR contents of the issue's list and what each must come back as. */
  static Barcode[] qrCases() {
    Barcode wifi = qr(Barcode.WIFI, "WIFI:S:Home Net;T:WPA;P:pa55word;;", "Home Net pa55word");
    wifi.wifi = new Barcode.WiFi();
    wifi.wifi.ssid = "Home Net";
    wifi.wifi.password = "pa55word";
    wifi.wifi.encryptionType = Barcode.WiFi.WPA;

    String mecardText = "MECARD:N:Doe,John;TEL:+15551234;EMAIL:john@example.com;"
        + "ADR:1 Main St\nTown;ORG:Acme;URL:http://acme.example;;";
    Barcode mecard = qr(Barcode.CONTACT_INFO, mecardText, "John Doe");
    mecard.contactInfo = new Barcode.ContactInfo();
    mecard.contactInfo.name = name("John Doe", "", "John", "", "Doe", "");
    mecard.contactInfo.organization = "Acme";
    mecard.contactInfo.title = "";
    mecard.contactInfo.phones = new Barcode.Phone[] {phone(0, "+15551234")};
    mecard.contactInfo.emails = new Barcode.Email[] {email("john@example.com", "", "")};
    mecard.contactInfo.addresses = new Barcode.Address[] {address(0, "1 Main St", "Town")};
    mecard.contactInfo.urls = new String[] {"http://acme.example"};

    Barcode vcard = qr(Barcode.CONTACT_INFO, VCARD, "Dr. J\u00fcrgen M\u00fcller");
    vcard.contactInfo = new Barcode.ContactInfo();
    vcard.contactInfo.name = name("Dr. J\u00fcrgen M\u00fcller", "Dr.", "J\u00fcrgen", "",
        "M\u00fcller", "");
    vcard.contactInfo.organization = "B\u00e4ckerei";
    vcard.contactInfo.title = "Chef";
    vcard.contactInfo.phones = new Barcode.Phone[] {
        phone(Barcode.Phone.MOBILE, "+49 170 1234567"), phone(Barcode.Phone.WORK, "+49 30 123")};
    vcard.contactInfo.emails = new Barcode.Email[] {email("j@example.de", "", "")};
    vcard.contactInfo.addresses =
        new Barcode.Address[] {address(Barcode.Address.HOME, "Hauptstr. 1 Berlin  10115")};
    vcard.contactInfo.urls = new String[] {"https://example.de"};

    Barcode event = qr(Barcode.CALENDAR_EVENT, VEVENT, "Team meeting");
    event.calendarEvent = new Barcode.CalendarEvent();
    event.calendarEvent.summary = "Team meeting";
    event.calendarEvent.description = "Plans";
    event.calendarEvent.location = "Room 4";
    event.calendarEvent.organizer = "boss@example.com";
    event.calendarEvent.status = "CONFIRMED";
    event.calendarEvent.start = dateTime("20250301T090000Z", 2025, 3, 1, 9, 0, 0, true);
    event.calendarEvent.end = dateTime("20250301", 2025, 3, 1, -1, -1, -1, false);

    Barcode geo = qr(Barcode.GEO, "geo:48.8584,2.2945,30", "geo:48.8584,2.2945,30");
    geo.geoPoint = new Barcode.GeoPoint();
    geo.geoPoint.lat = 48.8584;
    geo.geoPoint.lng = 2.2945;

    Barcode tel = qr(Barcode.PHONE, "tel:+1-555-0100", "+1-555-0100");
    tel.phone = phone(0, "+1-555-0100");

    Barcode sms = qr(Barcode.SMS, "SMSTO:+15550100:Running late", "+15550100\nRunning late");
    sms.sms = new Barcode.Sms();
    sms.sms.phoneNumber = "+15550100";
    sms.sms.message = "Running late";

    String mailto = "mailto:info@example.org?subject=Order%2042&body=Hello+there";
    Barcode mail = qr(Barcode.EMAIL, mailto, "info@example.org");
    mail.email = email("info@example.org", "Order 42", "Hello there");

    Barcode bookmark =
        qr(Barcode.URL, "MEBKM:TITLE:Example;URL:http://example.com;;", "http://example.com");
    bookmark.url = new Barcode.UrlBookmark();
    bookmark.url.title = "Example";
    bookmark.url.url = "http://example.com";

    Barcode text = qr(Barcode.TEXT, "Hello, world", "Hello, world");

    return new Barcode[] {wifi, mecard, vcard, event, geo, tel, sms, mail, bookmark, text};
  }

  static void contentChecks(Checks c) {
    for (Barcode want : qrCases()) {
      String what = "QR " + want.rawValue.split("[:\r\n]")[0];
      c.run(what, () -> {
        Symbol s = onCanvas(qrencode(want.rawValue, 4), 400, 360, 37, 23);
        Barcode[] got = recognizeAll(c, s.image, null, what);
        c.equal(1, got.length, what + ": one barcode");
        if (got.length > 0) expect(c, want, got[0], s.box, 3, what);
      });
    }

    c.run("ISBN EAN-13", () -> {
      Symbol s = onCanvas(zint("EANX", "978030640615"), 360, 200, 50, 40);
      Barcode[] got = recognizeAll(c, s.image, new RecognitionOptions(Barcode.FORMAT_EAN_13),
          "ISBN EAN-13");
      c.equal(1, got.length, "ISBN EAN-13: one barcode");
      if (got.length > 0) {
        expect(c, barcode(Barcode.FORMAT_EAN_13, Barcode.ISBN, "9780306406157", "9780306406157"),
            got[0], s.box, 0, "ISBN EAN-13");
      }
    });

    if (PDF417) {
      c.run("AAMVA PDF417", () -> {
        Symbol s = onCanvas(zint("PDF417", AAMVA.getBytes(StandardCharsets.ISO_8859_1)), 500, 300,
            20, 20);
        Barcode[] got = recognizeAll(c, s.image, null, "AAMVA PDF417");
        c.equal(1, got.length, "AAMVA PDF417: one barcode");
        if (got.length > 0) {
          Barcode want =
              barcode(Barcode.FORMAT_PDF417, Barcode.DRIVER_LICENSE, AAMVA, "DL DOE JOHN");
          Barcode.DriverLicense d = new Barcode.DriverLicense();
          d.documentType = "DL";
          d.firstName = "JOHN";
          d.middleName = "Q";
          d.lastName = "DOE";
          d.gender = "1";
          d.addressStreet = "1 MAIN ST";
          d.addressCity = "ANYTOWN";
          d.addressState = "CA";
          d.addressZip = "";
          d.licenseNumber = "D1234567";
          d.issueDate = "";
          d.expiryDate = "";
          d.birthDate = "19800101";
          d.issuingCountry = "";
          want.driverLicense = d;
          expect(c, want, got[0], s.box, 4, "AAMVA PDF417");
        }
      });
    } else {
      System.out.println("SKIPPED: AAMVA PDF417 (set -Dcalyra.stripling.pdf417=true to run)");
    }
  }

  static void severalSymbols(Checks c) {
    c.run("several symbols at once", () -> {
      Grey canvas = new Grey(720, 560);
      Symbol wifi = qrencode("WIFI:S:Cafe;;", 3);
      Symbol tel = qrencode("TEL:+4930123", 3);
      Symbol dm = zint("DATAMATRIX", "in the middle", "--scale=2");
      Symbol aztec = zint("AZTEC", "Aztec near the middle", "--scale=3");
      Symbol ean = zint("EANX", "400638133393");
      canvas.paste(wifi.image, 10, 10);
      canvas.paste(tel.image, 600, 10);
      canvas.paste(dm.image, 330, 250);
      canvas.paste(aztec.image, 180, 240);
      canvas.paste(ean.image, 400, 420);
      Symbol pdf = null;
      if (PDF417) {
        pdf = zint("PDF417", "stacked rows", "--scale=1");
        canvas.paste(pdf.image, 20, 440);
      }
      Barcode[] got = recognizeAll(c, canvas, null, "several symbols");
      List<String> values = new ArrayList<>();
      for (Barcode b : got) values.add(b.rawValue);
      List<String> want = new ArrayList<>(Arrays.asList("TEL:+4930123", "WIFI:S:Cafe;;",
          "in the middle", "Aztec near the middle", "4006381333931"));
      if (PDF417) want.add("stacked rows");
      // QR Codes first, then by distance of the centre from the image centre.
      c.equal(want, values, "several symbols: values in order");
      int[] formats = {Barcode.FORMAT_QR_CODE, Barcode.FORMAT_QR_CODE, Barcode.FORMAT_DATA_MATRIX,
          Barcode.FORMAT_AZTEC, Barcode.FORMAT_EAN_13, Barcode.FORMAT_PDF417};
      for (int i = 0; i < got.length && i < formats.length; i++) {
        c.equal(formats[i], got[i].format, "several symbols: format of " + values.get(i));
      }
      for (Barcode b : got) {
        if (b.rawValue.equals("WIFI:S:Cafe;;")) {
          c.equal(Barcode.WiFi.OPEN, b.wifi.encryptionType, "several symbols: open network");
          expectCorners(c, b, wifi.box.shift(10, 10), 3, "several symbols: Wi-Fi corners");
        } else if (b.rawValue.equals("TEL:+4930123")) {
          c.equal("+4930123", b.phone.number, "several symbols: phone number");
          expectCorners(c, b, tel.box.shift(600, 10), 3, "several symbols: phone corners");
        } else if (b.format == Barcode.FORMAT_DATA_MATRIX) {
          expectCorners(c, b, dm.box.shift(330, 250), 3, "several symbols: DataMatrix corners");
        } else if (b.format == Barcode.FORMAT_AZTEC) {
          expectCorners(c, b, aztec.box.shift(180, 240), 3, "several symbols: Aztec corners");
        } else if (b.format == Barcode.FORMAT_EAN_13) {
          c.equal(Barcode.PRODUCT, b.valueFormat, "several symbols: product code");
          expectBandCorners(c, b, ean.box.shift(400, 420), "several symbols: EAN-13 corners");
        } else if (b.format == Barcode.FORMAT_PDF417 && pdf != null) {
          expectCorners(c, b, pdf.box.shift(20, 440), 4, "several symbols: PDF417 corners");
        }
      }
    });

    c.run("many results and a long contact", () -> {
      // Eight product codes down one column: one result each.
      // (A leading 0 would make them UPC-A symbols.)
      String[] codes = {"400638133393", "501234567890", "871125300120", "761234567890",
          "590123412345", "360002914525", "123456789050", "978030640615"};
      Grey canvas = new Grey(300, 8 * 130 + 20);
      List<String> want = new ArrayList<>();
      for (int i = 0; i < codes.length; i++) {
        Symbol s = zint("EANX", codes[i]);
        canvas.paste(s.image, 20, 10 + 130 * i);
      }
      Barcode[] got = recognizeAll(c, canvas, new RecognitionOptions(Barcode.FORMAT_EAN_13),
          "eight EAN-13");
      c.equal(codes.length, got.length, "eight EAN-13: one result each");

      StringBuilder vcard = new StringBuilder("BEGIN:VCARD\nFN:Many\n");
      for (int i = 0; i < 40; i++) vcard.append("TEL:").append(1000 + i).append('\n');
      for (int i = 0; i < 20; i++) vcard.append("URL:http://h").append(i).append('\n');
      vcard.append("END:VCARD");
      Symbol s = onCanvas(qrencode(vcard.toString(), 3), 500, 500, 20, 20);
      Barcode[] contact = recognizeAll(c, s.image, null, "long contact");
      c.equal(1, contact.length, "long contact: one barcode");
      if (contact.length > 0 && contact[0].contactInfo != null) {
        c.equal(40, contact[0].contactInfo.phones.length, "long contact: 40 phones");
        c.equal("1039", contact[0].contactInfo.phones[39].number, "long contact: last phone");
        c.equal(20, contact[0].contactInfo.urls.length, "long contact: 20 URLs");
      } else {
        c.check(false, "long contact: contact info");
      }
    });
  }

  /** Text in every charset the decoders name reaches Java as the same characters. */
  static void charsets(Checks c) {
    Object[][] cases = {
        {"3", "caf\u00e9 cr\u00e8me"},
        {"4", "Za\u017c\u00f3\u0142\u0107 g\u0119\u015bl\u0105"},
        {"5", "Ma\u0127\u0127a \u0109ar"},
        {"6", "\u0101\u0113\u012b \u0137\u013c"},
        {"7", "\u041f\u0440\u0438\u0432\u0435\u0442"},
        {"8", "\u0645\u0631\u062d\u0628\u0627"},
        {"9", "\u039a\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1"},
        {"10", "\u05e9\u05dc\u05d5\u05dd"},
        {"11", "\u015eeker \u0131\u011f"},
        {"12", "\u0138\u014b\u0167 \u00f0\u00e6 \u2015"},
        {"13", "\u0e20\u0e32\u0e29\u0e32\u0e44\u0e17\u0e22"},
        {"15", "\u017e\u0105\u010d \u201equote\u201c"},
        {"17", "\u20acuro \u0160\u017e"},
        {"20", "\u65e5\u672c\u8a9e\u30c6\u30ad\u30b9\u30c8"},
        {"26", "Smile \ud83d\ude00 ok \u00e9"},
        {"29", "\u4e2d\u6587\u6d4b\u8bd5"},
    };
    for (Object[] k : cases) {
      String eci = (String) k[0];
      String text = (String) k[1];
      c.run("ECI " + eci, () -> {
        Symbol s = onCanvas(zint("QRCODE", text, "--eci=" + eci, "--scale=2"), 240, 240, 20, 20);
        Barcode[] got = recognizeAll(c, s.image, null, "ECI " + eci);
        c.equal(1, got.length, "ECI " + eci + ": one barcode");
        if (got.length > 0) c.equal(text, got[0].rawValue, "ECI " + eci + ": text");
      });
    }
    Object[][] unlabelled = {
        // Kanji mode, no ECI: Shift_JIS.
        {"Kanji", "\u65e5\u672c\u8a9e".getBytes(StandardCharsets.UTF_8), new String[0],
            "\u65e5\u672c\u8a9e"},
        // NUL and a supplementary character in unlabelled UTF-8.
        {"NUL", "a\u0000b \ud83d\ude00".getBytes(StandardCharsets.UTF_8),
            new String[] {"--binary"}, "a\u0000b \ud83d\ude00"},
        // Bytes that are no UTF-8 and no Shift_JIS: ISO-8859-1 is guessed.
        {"Latin-1 guess", new byte[] {'c', 'a', 'f', (byte) 0xe9}, new String[] {"--binary"},
            "caf\u00e9"},
    };
    for (Object[] k : unlabelled) {
      String what = (String) k[0];
      c.run(what, () -> {
        Symbol s = onCanvas(zint("QRCODE", (byte[]) k[1], (String[]) k[2]), 200, 200, 20, 20);
        Barcode[] got = recognizeAll(c, s.image, null, what);
        c.equal(1, got.length, what + ": one barcode");
        if (got.length > 0) {
          c.equal(k[3], got[0].rawValue, what + ": text");
          c.equal(k[3], got[0].displayValue, what + ": display text");
        }
      });
    }
  }

  static void refusals(Checks c) {
    Symbol s = onCanvas(qrencode("TEL:+1234", 3), 160, 120, 20, 10);
    Grey g = s.image;
    int w = g.width, h = g.height;

    c.run("options", () -> {
      Barcode[] all = Stripling.recognizeNative(w, h, g.pixels, null);
      c.equal(1, all.length, "null options: every standard format");
      if (all.length > 0) {
        c.equal(Barcode.PHONE, all[0].valueFormat, "TEL: a phone number");
        c.equal("+1234", all[0].phone.number, "TEL: the number");
        c.equal(0, all[0].phone.type, "TEL: type unknown");
        c.check(all[0].email == null && all[0].sms == null && all[0].wifi == null
            && all[0].url == null && all[0].geoPoint == null && all[0].contactInfo == null
            && all[0].calendarEvent == null && all[0].driverLicense == null,
            "TEL: the other sub-objects stay null");
      }
      c.equal(1, Stripling.recognizeNative(w, h, g.pixels, new RecognitionOptions(0)).length,
          "format set 0");
      c.equal(1, Stripling.recognizeNative(w, h, g.pixels,
          new RecognitionOptions(Barcode.FORMAT_QR_CODE)).length, "QR only");
      c.equal(0, Stripling.recognizeNative(w, h, g.pixels,
          new RecognitionOptions(Barcode.FORMAT_EAN_13 | Barcode.FORMAT_DATA_MATRIX)).length,
          "other formats only: empty");
      Grey blank = new Grey(120, 90);
      Barcode[] none = Stripling.recognizeNative(120, 90, blank.pixels, null);
      c.check(none != null && none.length == 0, "no barcode: an empty array, not null");
      Barcode[] tiny = Stripling.recognizeNative(1, 1, new byte[] {0}, null);
      c.check(tiny != null && tiny.length == 0, "a 1 x 1 image: an empty array");
    });

    c.run("byte arrays refused", () -> {
      Object[][] cases = {
          {w, h, w, new byte[w * h - 1], "one byte short"},
          {w, h, w + 3, new byte[(w + 3) * h - 1], "strided, one byte short"},
          {w, h, w - 1, new byte[w * h], "stride below the width"},
          {0, h, w, g.pixels, "width 0"},
          {w, 0, w, g.pixels, "height 0"},
          {-w, h, w, g.pixels, "negative width"},
          {w, -h, w, g.pixels, "negative height"},
          {65536, 65536, 65536, new byte[16], "size overflowing 32 bits"},
          {w, h, Integer.MAX_VALUE, g.pixels, "huge stride"},
          {w, h, 0, g.pixels, "stride 0"},
          {w, h, -w, g.pixels, "negative stride"},
          {w, h, Integer.MIN_VALUE, g.pixels, "most negative stride"},
          {Integer.MIN_VALUE, h, Integer.MIN_VALUE, g.pixels, "most negative width"},
          {w, Integer.MIN_VALUE, w, g.pixels, "most negative height"},
          {Integer.MAX_VALUE, 1, Integer.MAX_VALUE, g.pixels, "huge width, one row"},
          {1, Integer.MAX_VALUE, 1, g.pixels, "huge height"},
          {Integer.MAX_VALUE, Integer.MAX_VALUE, Integer.MAX_VALUE, g.pixels, "huge everything"},
          {w, h, w, null, "null array"},
      };
      for (Object[] k : cases) {
        int cw = (Integer) k[0], ch = (Integer) k[1], cs = (Integer) k[2];
        byte[] data = (byte[]) k[3];
        c.equal(null, Stripling.recognizeStridedNative(cw, ch, cs, data, null), "strided: " + k[4]);
        if (cs == cw) {
          c.equal(null, Stripling.recognizeNative(cw, ch, data, null), "array: " + k[4]);
        }
      }
      Barcode[] after = Stripling.recognizeStridedNative(w, h, w, g.pixels, null);
      c.equal(1, after == null ? -1 : after.length, "the image decodes after the refused ones");
    });

    c.run("buffers refused", () -> {
      Object[][] cases = {
          {w, h, w, direct(new byte[w * h - 1]), "one byte short"},
          {w, h, w + 3, direct(new byte[(w + 3) * h - 1]), "strided, one byte short"},
          {w, h, w - 1, direct(g.pixels), "stride below the width"},
          {0, h, w, direct(g.pixels), "width 0"},
          {w, -1, w, direct(g.pixels), "negative height"},
          {w, h, -w, direct(g.pixels), "negative stride"},
          {Integer.MIN_VALUE, h, Integer.MIN_VALUE, direct(g.pixels), "most negative width"},
          {Integer.MAX_VALUE, 1, Integer.MAX_VALUE, direct(g.pixels), "huge width, one row"},
          {1, Integer.MAX_VALUE, 1, direct(g.pixels), "huge height"},
          {65536, 65536, 65536, direct(new byte[16]), "size overflowing 32 bits"},
          {w, h, w, ByteBuffer.wrap(g.pixels), "not a direct buffer"},
          {w, h, w, direct(new byte[2 * w * h]).slice(0, w * h - 1), "short slice of a buffer"},
          {w, h, w, null, "null buffer"},
      };
      for (Object[] k : cases) {
        int cw = (Integer) k[0], ch = (Integer) k[1], cs = (Integer) k[2];
        ByteBuffer data = (ByteBuffer) k[3];
        c.equal(null, Stripling.recognizeStridedBufferNative(cw, ch, cs, data, null),
            "strided buffer: " + k[4]);
        if (cs == cw) {
          c.equal(null, Stripling.recognizeBufferNative(cw, ch, data, null), "buffer: " + k[4]);
        }
      }
      // A slice that is long enough reads from its own start.
      ByteBuffer big = direct(new byte[w * h + 5]);
      big.position(5);
      big.put(g.pixels);
      c.equal(1, Stripling.recognizeBufferNative(w, h, big.slice(5, w * h), null).length,
          "a slice of a larger buffer");
    });

    c.run("bitmaps", () -> {
      for (Bitmap.Config config : new Bitmap.Config[] {
               Bitmap.Config.RGB_565, Bitmap.Config.ALPHA_8, Bitmap.Config.ARGB_4444}) {
        Bitmap b = Bitmap.createBitmap(w, h, config);
        c.equal(null, Stripling.recognizeBitmapNative(b, null), "bitmap " + config + ": null");
        c.equal(0, b.lockCount(), "bitmap " + config + ": never locked");
      }
      Bitmap b = bitmap(g);
      b.failLocks(true);
      c.equal(null, Stripling.recognizeBitmapNative(b, null), "failed lock: null");
      b.failLocks(false);
      c.equal(0, b.lockCount(), "failed lock: nothing held");
      c.equal(null, Stripling.recognizeBitmapNative(null, null), "null bitmap: null");
      Barcode[] got = Stripling.recognizeBitmapNative(b, null);
      c.equal(1, got == null ? -1 : got.length, "the bitmap decodes after a failed lock");

      // Colours: dark red modules on yellow still read as dark on light.
      Bitmap colour = Bitmap.createBitmap(w, h, Bitmap.Config.ARGB_8888);
      for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
          boolean dark = (g.pixels[y * w + x] & 0xff) < 128;
          colour.setPixel(x, y, dark ? 0xff800000 : 0x40ffff00);
        }
      }
      Barcode[] coloured = Stripling.recognizeBitmapNative(colour, null);
      c.equal(1, coloured == null ? -1 : coloured.length, "a coloured bitmap decodes");
      c.equal(0, colour.lockCount(), "coloured bitmap unlocked");
    });
  }

  // ------------------------------------------------------------------- demo

  /** Prints what the library finds in an image file, one barcode a block. */
  static void demo(String image) throws IOException {
    Grey g = readPng(Files.readAllBytes(Path.of(image)));
    Barcode[] found = Stripling.recognizeNative(g.width, g.height, g.pixels, null);
    System.out.println(image + ": " + g.width + " x " + g.height + ", " + found.length
        + " barcodes");
    for (Barcode b : found) {
      System.out.println();
      System.out.println(
          constantName("FORMAT_", b.format) + ", " + constantName("", b.valueFormat));
      System.out.println("  raw:     " + b.rawValue.replace("\r", "\\r").replace("\n", "\\n"));
      System.out.println("  display: " + b.displayValue.replace("\n", "\\n"));
      System.out.println("  corners: " + Arrays.toString(b.cornerPoints));
      Barcode content = new Barcode();
      content.contactInfo = b.contactInfo;
      content.email = b.email;
      content.phone = b.phone;
      content.sms = b.sms;
      content.wifi = b.wifi;
      content.url = b.url;
      content.geoPoint = b.geoPoint;
      content.calendarEvent = b.calendarEvent;
      content.driverLicense = b.driverLicense;
      for (Field f : Barcode.class.getFields()) {
        try {
          Object value = f.get(content);
          if (Modifier.isStatic(f.getModifiers()) || value == null || f.getType().isPrimitive()
              || value instanceof String) {
            continue;
          }
          System.out.println("  " + f.getName() + ": "
              + describe(value).replace("\r", "\\r").replace("\n", "\\n"));
        } catch (IllegalAccessException e) {
          throw new IllegalStateException(e);
        }
      }
    }
  }

  /** The name of the Barcode constant with `prefix` and `value` ("FORMAT_QR_CODE", "WIFI"). */
  static String constantName(String prefix, int value) {
    for (Field f : Barcode.class.getFields()) {
      try {
        String name = f.getName();
        boolean family = prefix.isEmpty() ? !name.startsWith("FORMAT_") : name.startsWith(prefix);
        if (Modifier.isStatic(f.getModifiers()) && f.getType() == int.class && family
            && f.getInt(null) == value) {
          return name;
        }
      } catch (IllegalAccessException e) {
        throw new IllegalStateException(e);
      }
    }
    return prefix + value;
  }

  public static void main(String[] args) throws IOException {
    if (args.length == 3 && args[0].equals("demo")) {
      System.load(args[1]);
      demo(args[2]);
      return;
    }
    System.load(Checks.library("libstripling"));
    Checks c = new Checks();
    contentChecks(c);
    severalSymbols(c);
    charsets(c);
    refusals(c);
    System.exit(c.finish());
  }
}
