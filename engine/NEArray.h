// The engine's growable array: storage grows by a fixed step chosen by the owner, and every slot of
// the storage is a constructed element, so owners that set count to capacity hold whole records.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

template<typename T>
class NEArray
{
public:
    T* data = nullptr;
    int capacity = 0;
    int count = 0;
    int growthStep = 1;
    size_t byteSize = 0;

    explicit NEArray(int step = 1) : growthStep(step) {}
    ~NEArray() { Free(); }

    NEArray(const NEArray&) = delete;
    NEArray& operator=(const NEArray&) = delete;

    // Hand-over: the new array takes the storage and the old one gives it up.
    NEArray(NEArray&& other) noexcept { TakeFrom(other); }
    NEArray& operator=(NEArray&& other) noexcept
    {
        if (this != &other)
        {
            Free();
            TakeFrom(other);
        }
        return *this;
    }

    // capacity += n; new storage with every slot constructed; the used elements are handed over in
    // order (elements that own storage of their own give it to the new slot, nothing is copied).
    void Grow(int n)
    {
        if (n <= 0) return;
        int newCapacity = capacity + n;
        T* storage = new T[static_cast<size_t>(newCapacity)](); // pointer slots start null
        for (int i = 0; i < count; ++i) storage[i] = std::move(data[i]);
        delete[] data;
        data = storage;
        capacity = newCapacity;
        byteSize = static_cast<size_t>(capacity) * sizeof(T);
    }

    // Appends a value, growing by the step when full; returns the new element's index.
    int Append(const T& value)
    {
        if (count >= capacity)
        {
            T copy(value); // value may be an element of this array, about to move
            MakeRoom();
            data[count] = std::move(copy);
            return count++;
        }
        data[count] = value;
        return count++;
    }

    int Append(T&& value)
    {
        MakeRoom();
        data[count] = std::move(value);
        return count++;
    }

    // Slots after i move down by one, order kept.
    void RemoveAt(int i)
    {
        if (i < 0 || i >= count) return;
        for (int j = i + 1; j < count; ++j) data[j - 1] = std::move(data[j]);
        --count;
    }

    // Takes out the first slot equal to the value; false when it is not present.
    bool Remove(const T& value)
    {
        int i = Find(value);
        if (i < 0) return false;
        RemoveAt(i);
        return true;
    }

    int Find(const T& value) const
    {
        for (int i = 0; i < count; ++i)
            if (data[i] == value) return i;
        return -1;
    }

    // Destroys every slot and frees the storage.
    void Free()
    {
        delete[] data;
        data = nullptr;
        capacity = 0;
        count = 0;
        byteSize = 0;
    }

    int Count() const { return count; }
    bool Valid(int i) const { return i >= 0 && i < count; }
    T& operator[](int i) { return data[i]; }
    const T& operator[](int i) const { return data[i]; }
    T* begin() { return data; }
    T* end() { return data + count; }
    const T* begin() const { return data; }
    const T* end() const { return data + count; }

protected:
    void MakeRoom()
    {
        if (count >= capacity) Grow(growthStep > 0 ? growthStep : 1);
    }

private:
    void TakeFrom(NEArray& other)
    {
        data = other.data;
        capacity = other.capacity;
        count = other.count;
        growthStep = other.growthStep;
        byteSize = other.byteSize;
        other.data = nullptr;
        other.capacity = other.count = 0;
        other.byteSize = 0;
    }
};

// An array of pointers. Whether it owns the objects is the owner's rule; AddNew and Clear are for
// owners that do.
template<typename T>
class NEPtrArray : public NEArray<T*>
{
public:
    explicit NEPtrArray(int step = 1) : NEArray<T*>(step) {}

    // Creates a new object, stores its pointer at the end and returns it; the array owns it.
    template<typename... Args>
    T* AddNew(Args&&... args)
    {
        T* object = new T(std::forward<Args>(args)...);
        this->Append(object);
        return object;
    }

    // Deletes every object the used slots point to, nulls the slots and empties the array.
    void Clear()
    {
        for (int i = 0; i < this->count; ++i)
        {
            delete this->data[i];
            this->data[i] = nullptr;
        }
        this->count = 0;
    }
};

class NEStringArray : public NEArray<std::string>
{
public:
    explicit NEStringArray(int step = 1) : NEArray<std::string>(step) {}

    int Add(const std::string& text) { return Append(text); }

    // A copy of element i; an index outside the used slots gives the empty text.
    std::string Get(int i) const { return Valid(i) ? data[i] : std::string(); }

    // The index of an equal text, searched from the last element to the first; appended when absent.
    int AddUnique(const std::string& text)
    {
        for (int i = count - 1; i >= 0; --i)
            if (data[i] == text) return i;
        return Append(text);
    }
};
