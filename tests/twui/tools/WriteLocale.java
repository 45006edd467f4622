// Writes a java.util.Locale with Java's own serialisation, as the Tidewell
// launcher stores its locale. Run as: java WriteLocale.java <file> <language> <country>
import java.io.FileOutputStream;
import java.io.ObjectOutputStream;
import java.util.Locale;

public class WriteLocale {
    public static void main(String[] args) throws Exception {
        try (ObjectOutputStream out = new ObjectOutputStream(new FileOutputStream(args[0]))) {
            out.writeObject(new Locale(args[1], args[2]));
        }
    }
}
