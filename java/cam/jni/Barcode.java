package cam.jni;

import android.graphics.Point;

/**
 * One recognised barcode, filled field by field by native code. Only the
 * sub-object that {@link #valueFormat} names is set; the others stay null.
 * Strings are never null where native code sets them (empty when absent).
 */
public class Barcode {
  public static final int FORMAT_CODE_128 = 0x1;
  public static final int FORMAT_CODE_39 = 0x2;
  public static final int FORMAT_CODE_93 = 0x4;
  public static final int FORMAT_CODABAR = 0x8;
  public static final int FORMAT_DATA_MATRIX = 0x10;
  public static final int FORMAT_EAN_13 = 0x20;
  public static final int FORMAT_EAN_8 = 0x40;
  public static final int FORMAT_ITF = 0x80;
  public static final int FORMAT_QR_CODE = 0x100;
  public static final int FORMAT_UPC_A = 0x200;
  public static final int FORMAT_UPC_E = 0x400;
  public static final int FORMAT_PDF417 = 0x800;
  public static final int FORMAT_AZTEC = 0x1000;
  public static final int FORMAT_IN_HOUSE_4000 = 0x4000;
  public static final int FORMAT_IN_HOUSE_8000 = 0x8000;

  public static final int CONTACT_INFO = 1;
  public static final int EMAIL = 2;
  public static final int ISBN = 3;
  public static final int PHONE = 4;
  public static final int PRODUCT = 5;
  public static final int SMS = 6;
  public static final int TEXT = 7;
  public static final int URL = 8;
  public static final int WIFI = 9;
  public static final int GEO = 10;
  public static final int CALENDAR_EVENT = 11;
  public static final int DRIVER_LICENSE = 12;

  /** One FORMAT_* bit. */
  public int format;
  /** What the text holds: one of CONTACT_INFO ... DRIVER_LICENSE. */
  public int valueFormat;
  public String rawValue;
  public String displayValue;
  /** Top-left, top-right, bottom-right, bottom-left, in image pixels. */
  public Point[] cornerPoints;

  public ContactInfo contactInfo;
  public Email email;
  public Phone phone;
  public Sms sms;
  public WiFi wifi;
  public UrlBookmark url;
  public GeoPoint geoPoint;
  public CalendarEvent calendarEvent;
  public DriverLicense driverLicense;

  public Barcode() {}

  public static class PersonName {
    public String formattedName;
    public String pronunciation;
    public String prefix;
    public String first;
    public String middle;
    public String last;
    public String suffix;

    public PersonName() {}
  }

  public static class Phone {
    public static final int UNKNOWN = 0;
    public static final int WORK = 1;
    public static final int HOME = 2;
    public static final int FAX = 3;
    public static final int MOBILE = 4;

    public int type;
    public String number;

    public Phone() {}
  }

  public static class Email {
    public int type;
    public String address;
    public String subject;
    public String body;

    public Email() {}
  }

  public static class Address {
    public static final int UNKNOWN = 0;
    public static final int WORK = 1;
    public static final int HOME = 2;

    public int type;
    public String[] addressLines;

    public Address() {}
  }

  public static class ContactInfo {
    public PersonName name;
    public String organization;
    public String title;
    public Phone[] phones;
    public Email[] emails;
    public Address[] addresses;
    public String[] urls;

    public ContactInfo() {}
  }

  public static class Sms {
    public String message;
    public String phoneNumber;

    public Sms() {}
  }

  public static class WiFi {
    public static final int UNKNOWN = 0;
    public static final int OPEN = 1;
    public static final int WPA = 2;
    public static final int WEP = 3;

    public int encryptionType;
    public String ssid;
    public String password;

    public WiFi() {}
  }

  public static class UrlBookmark {
    public String title;
    public String url;

    public UrlBookmark() {}
  }

  public static class GeoPoint {
    public double lat;
    public double lng;

    public GeoPoint() {}
  }

  public static class CalendarDateTime {
    /** Each part is -1 when the text gave none. */
    public int year;
    public int month;
    public int day;
    public int hours;
    public int minutes;
    public int seconds;
    public boolean isUtc;
    public String rawValue;

    public CalendarDateTime() {}
  }

  public static class CalendarEvent {
    public String summary;
    public String description;
    public String location;
    public String organizer;
    public String status;
    public CalendarDateTime start;
    public CalendarDateTime end;

    public CalendarEvent() {}
  }

  public static class DriverLicense {
    public String documentType;
    public String firstName;
    public String middleName;
    public String lastName;
    public String gender;
    public String addressStreet;
    public String addressCity;
    public String addressState;
    public String addressZip;
    public String licenseNumber;
    public String issueDate;
    public String expiryDate;
    public String birthDate;
    public String issuingCountry;

    public DriverLicense() {}
  }
}
