// Compiled with tsc --noEmit --strict: the declarations describe the module as a page uses it.
import {
  CardError, IdreaderClient, IdreaderError, OriginNotAllowedError, type CardRead, type Reader, type ServiceEvent,
} from "../../javascript/idreader-client/idreader-client.js";

async function use(): Promise<string> {
  const client = new IdreaderClient({ service: "http://127.0.0.1:8765", timeoutMs: 5000 });
  const readers: Reader[] = await client.listReaders();
  const serial: string = await client.cameraSerial();
  const ready: boolean = (await client.status(readers[0].port)).ready;
  const subscription = client.subscribe((event: ServiceEvent) => {
    if (event.event === "state") console.log(event.readers.map((r) => r.card));
    else console.log(event.port);
  }, { onError: (error) => console.log(error.name, error.code), onConnection: (up) => console.log(up) });
  subscription.close();
  try {
    const read: CardRead = await client.readCard(1001);
    return (read.card?.fields.name.value ?? "") + read.timings_ms.total + serial + ready;
  } catch (error) {
    if (error instanceof CardError || error instanceof OriginNotAllowedError) return error.name + error.status;
    if (error instanceof IdreaderError) return String(error.code ?? "none");
    throw error;
  }
}
use();
