"""A tour of qirex: what the module offers and how a call reports its errors."""
import qirex


def main():
    print("qirex exports:", ", ".join(qirex.__all__))
    for name in qirex.__all__:
        obj = getattr(qirex, name)
        if callable(obj) and hasattr(obj, "__text_signature__"):
            print(f"  {name}{obj.__text_signature__}  # {obj.__doc__}")

    print("\nsafe_float checks its arguments before anything else:")
    for args in [(1.5,), (1.5, -1), ("1.5", 2)]:
        try:
            qirex.safe_float(*args)
        except Exception as exc:
            print(f"  safe_float{args!r} -> {type(exc).__name__}: {exc}")
    try:
        qirex.safe_float(1.23456, 2)
    except BaseException as exc:  # PanicException derives from BaseException only
        print(f"  safe_float(1.23456, 2) -> {type(exc).__module__}.{type(exc).__name__}: {exc}")


if __name__ == "__main__":
    main()
