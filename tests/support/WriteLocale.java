import java.io.FileOutputStream;
import java.io.IOException;
import java.io.ObjectOutputStream;
import java.util.Locale;

/**
 * Writes locale files the way the Tidewell launcher does: one java.util.Locale
 * serialised with ObjectOutputStream. Arguments come in pairs, an output file
 * and a locale: "ENGLISH" for Locale.ENGLISH, or "language,country" for
 * new Locale(language, country).
 */
public class WriteLocale {
    public static void main(String[] args) throws IOException {
        for (int i = 0; i + 1 < args.length; i += 2) {
            try (ObjectOutputStream out = new ObjectOutputStream(new FileOutputStream(args[i]))) {
                out.writeObject(toLocale(args[i + 1]));
            }
        }
    }

    private static Locale toLocale(String text) {
        if (text.equals("ENGLISH")) {
            return Locale.ENGLISH;
        }
        String[] parts = text.split(",", -1);
        return new Locale(parts[0], parts.length > 1 ? parts[1] : "");
    }
}
